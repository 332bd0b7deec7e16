/*
 * Builds Qt file dialogs that are guarded before the caller gets them, and asks for a save path
 * through such a dialog.
 */
#include "FileDialogFactory.h"

#include "FileDialogGuard.h"

#include <QFileDialog>
#include <QFileInfo>

std::unique_ptr<QFileDialog> FileDialogFactory::create(QWidget* parent, const QString& caption,
                                                       const QString& directory)
{
    auto dialog = std::make_unique<QFileDialog>(parent, caption, directory);
    FileDialogGuard::protect(dialog.get());
    return dialog;
}

QString FileDialogFactory::askSaveFileName(QWidget* parent, const QString& caption, const QString& suggested,
                                           const QString& filter)
{
    // Only the text is split, so the suggested file need not exist: "/a/b.csv" opens /a with b.csv
    // filled in.
    const QFileInfo start(suggested);
    const std::unique_ptr<QFileDialog> dialog = create(parent, caption, start.absolutePath());
    dialog->setAcceptMode(QFileDialog::AcceptSave);
    dialog->setFileMode(QFileDialog::AnyFile);
    dialog->setNameFilter(filter);
    dialog->selectFile(start.fileName());
    if (dialog->exec() != QDialog::Accepted)
        return {};
    // Cancelling and an empty selection both come back as an empty string, so callers have one
    // case to test.
    const QStringList files = dialog->selectedFiles();
    return files.isEmpty() ? QString() : files.first();
}
