#include "WidgetNotice.h"

#include <QMessageBox>

void WidgetNotice::show(const QString& title, const QString& text)
{
    QMessageBox box(QMessageBox::NoIcon, title, text, QMessageBox::Ok, m_parent);
    box.exec();
}
