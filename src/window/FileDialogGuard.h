#pragma once

#include <QObject>

class NameOnlyIconProvider;
class QWidget;

// Keeps Qt's dialogs from opening the files they list. A file dialog, and the file name
// field of Qt's print dialog, read the folders in them and by default open each file to
// learn its type; on the database's folder that drops SQLite's locks on hotel.db and its
// WAL (closing any descriptor of a file releases the process's POSIX locks on it). Every
// such dialog gets icons and types from the names alone, including those Qt builds itself
// (the print dialog's "print to file" browser), and none is a platform dialog.
class FileDialogGuard : public QObject
{
    Q_OBJECT
  public:
    // Once per application, before the first dialog.
    static void install();
    // For a dialog built outside install()'s reach, before it first runs the event loop.
    static void protect(QWidget* dialog);
    static NameOnlyIconProvider& iconProvider();

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    using QObject::QObject;
};
