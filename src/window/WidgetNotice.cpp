#include "WidgetNotice.h"

#include <QMessageBox>

void WidgetNotice::show(const QString& title, const QString& text)
{
    show(title, text, QString());
}

void WidgetNotice::show(const QString& title, const QString& text, const QString& details)
{
    QMessageBox box(QMessageBox::NoIcon, title, text, QMessageBox::Ok, m_parent);
    if (!details.isEmpty())
        box.setDetailedText(details);
    box.exec();
}
