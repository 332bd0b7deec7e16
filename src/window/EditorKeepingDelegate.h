#pragma once

#include <QStyledItemDelegate>

// Fills an editor from the model once, when it opens. A view gives an open editor the
// model's value again at every change of its cell or row: a refresh of the grid while the
// clerk types would put back the old text and throw away what was typed.
class EditorKeepingDelegate : public QStyledItemDelegate
{
    Q_OBJECT
  public:
    using QStyledItemDelegate::QStyledItemDelegate;

    void setEditorData(QWidget* editor, const QModelIndex& index) const override;
};
