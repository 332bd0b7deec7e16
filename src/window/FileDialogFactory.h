#pragma once

#include <QString>
#include <memory>

class QFileDialog;
class QWidget;

// Every file dialog of the window is built here, as Qt's own widget dialog that learns
// the files' icons and types from their names (see FileDialogGuard).
class FileDialogFactory
{
  public:
    static std::unique_ptr<QFileDialog> create(QWidget* parent, const QString& caption,
                                               const QString& directory);
    // Asks where to save, starting from `suggested` (a folder and a file name); empty
    // when the clerk cancels.
    static QString askSaveFileName(QWidget* parent, const QString& caption, const QString& suggested,
                                   const QString& filter);
};
