/*
 * Drives and measures laid-out widgets for the tests. dragSplitter() plays a mouse drag through
 * synthetic events, and layoutFaults() walks the controls under a root, converts their rectangles
 * to the root's coordinates and collects a line of text per fault. The helpers in the unnamed
 * namespace decide which widgets count as controls, which ones belong to a larger control, and
 * whether a text is cut. Widgets must be shown and laid out first, because hidden ones are passed
 * over.
 */
#include "SheetLayout.h"

#include <QAbstractButton>
#include <QAbstractScrollArea>
#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QSplitter>
#include <QSplitterHandle>
#include <QTabBar>
#include <vector>

namespace
{

QString describe(const QWidget* w, const QRect& r)
{
    const QString name =
        w->objectName().isEmpty() ? QString::fromLatin1(w->metaObject()->className()) : w->objectName();
    return QStringLiteral("%1 (%2,%3 %4x%5)").arg(name).arg(r.x()).arg(r.y()).arg(r.width()).arg(r.height());
}

// Inside a grid or a tab row the view lays out its own parts.
bool insideCompositeControl(const QWidget* w, const QWidget& root)
{
    // The walk starts at the parent, so a grid or tab bar is itself still checked while the
    // widgets inside it are not.
    for (const QWidget* p = w->parentWidget(); p && p != &root; p = p->parentWidget())
        if (qobject_cast<const QAbstractScrollArea*>(p) || qobject_cast<const QTabBar*>(p))
            return true;
    return false;
}

bool isControl(const QWidget* w)
{
    // Plain containers are left out, so a control lying on its panel is not taken for an overlap.
    return qobject_cast<const QLabel*>(w) || qobject_cast<const QLineEdit*>(w) ||
           qobject_cast<const QAbstractButton*>(w) || qobject_cast<const QTabBar*>(w) ||
           qobject_cast<const QAbstractScrollArea*>(w) || qobject_cast<const QSplitterHandle*>(w);
}

QString cutText(const QWidget* w)
{
    if (auto* label = qobject_cast<const QLabel*>(w)) {
        // The height is held against one line of the font, the width against the label's whole
        // size hint.
        if (!label->text().isEmpty() &&
            (label->sizeHint().width() > label->width() || label->fontMetrics().height() > label->height()))
            return QStringLiteral("label cut: ") + label->text();
    } else if (auto* button = qobject_cast<const QAbstractButton*>(w)) {
        if (!button->text().isEmpty() && button->minimumSizeHint().width() > button->width())
            return QStringLiteral("button cut: ") + button->text();
    } else if (auto* bar = qobject_cast<const QTabBar*>(w)) {
        for (int i = 0; i < bar->count(); ++i) {
            const QRect tab = bar->tabRect(i);
            // Eight pixels are allowed for the tab's edges: a text 40 pixels wide needs a tab of
            // at least 48.
            if (!bar->rect().contains(tab) ||
                tab.width() < bar->fontMetrics().horizontalAdvance(bar->tabText(i)) + 8)
                return QStringLiteral("tab cut: ") + bar->tabText(i);
        }
    }
    return {};
}

} // namespace

int dragSplitter(QSplitter& splitter, int dx)
{
    // Handle 0 is hidden in a QSplitter; handle 1 is the bar between the first two panes.
    QSplitterHandle* handle = splitter.handle(1);
    const int before = splitter.sizes().value(0);
    const QPoint from = handle->rect().center();
    const QPoint to = from + QPoint(dx, 0);
    QMouseEvent press(QEvent::MouseButtonPress, from, handle->mapToGlobal(from), Qt::LeftButton,
                      Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(handle, &press);
    // A move event carries no button of its own; the held left button in the buttons state is what
    // makes it a drag.
    QMouseEvent move(QEvent::MouseMove, to, handle->mapToGlobal(to), Qt::NoButton, Qt::LeftButton,
                     Qt::NoModifier);
    QApplication::sendEvent(handle, &move);
    QMouseEvent release(QEvent::MouseButtonRelease, to, handle->mapToGlobal(to), Qt::LeftButton, Qt::NoButton,
                        Qt::NoModifier);
    QApplication::sendEvent(handle, &release);
    QApplication::processEvents();
    // Can be smaller than dx when a pane's minimum size stops the bar; negative when the left pane
    // shrank.
    return splitter.sizes().value(0) - before;
}

QStringList layoutFaults(const QWidget& root, const QList<const QLineEdit*>& wholeTexts)
{
    QStringList faults;
    std::vector<std::pair<const QWidget*, QRect>> shown;
    for (const QWidget* w : root.findChildren<QWidget*>()) {
        if (!w->isVisible() || !isControl(w) || insideCompositeControl(w, root))
            continue;
        const QRect inRoot(w->mapTo(&root, QPoint()), w->size());
        // Both checks are needed: a control may fit its parent while the parent itself reaches
        // beyond the root.
        if (!QRect(QPoint(), w->parentWidget()->size()).contains(w->geometry()) ||
            !root.rect().contains(inRoot))
            faults << QStringLiteral("outside its parent: ") + describe(w, inRoot);
        const QString cut = cutText(w);
        if (!cut.isEmpty())
            faults << cut + QStringLiteral(" in ") + describe(w, inRoot);
        // Comparing with the controls already seen reports a pair once. Nested controls overlap by
        // nature and are passed over.
        for (const auto& [other, rect] : shown)
            if (rect.intersects(inRoot) && !w->isAncestorOf(other) && !other->isAncestorOf(w))
                faults << describe(w, inRoot) + QStringLiteral(" over ") + describe(other, rect);
        shown.emplace_back(w, inRoot);
    }
    for (const QLineEdit* field : wholeTexts)
        if (field->fontMetrics().horizontalAdvance(field->text()) + 8 > field->width())
            faults << QStringLiteral("field too narrow for its text: ") + field->objectName() + u' ' +
                          field->text();
    return faults;
}

bool inClerksWords(const QString& text)
{
    if (text.trimmed().isEmpty())
        return false;
    // Only the ASCII letters and the underscore are refused: 房间101 passes, 房间room does not.
    for (const QChar c : text)
        if ((c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || c == u'_')
            return false;
    return true;
}
