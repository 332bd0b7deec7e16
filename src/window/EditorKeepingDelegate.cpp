/*
 * Marks each editor widget with a property once filled, so later fills return early while a newly
 * opened editor starts unmarked.
 */
#include "EditorKeepingDelegate.h"

#include <QVariant>

namespace
{
const char* const FilledProperty = "hoteltelEditorFilled";
}

void EditorKeepingDelegate::setEditorData(QWidget* editor, const QModelIndex& index) const
{
    if (editor->property(FilledProperty).toBool())
        return;
    QStyledItemDelegate::setEditorData(editor, index);
    editor->setProperty(FilledProperty, true);
}
