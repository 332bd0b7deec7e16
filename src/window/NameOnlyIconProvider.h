#pragma once

#include <QAbstractFileIconProvider>
#include <QIcon>

// Icons and types for the file dialogs from a file's name and kind alone. Qt's own
// providers sniff a file's contents to learn its type; opening and closing the database's
// files would drop SQLite's locks on them (POSIX locks belong to the process, and any
// close releases them), so nothing here ever opens a file.
class NameOnlyIconProvider : public QAbstractFileIconProvider
{
  public:
    // Takes the icons from the application's style: build it in the GUI thread.
    NameOnlyIconProvider();

    QIcon icon(IconType type) const override;
    QIcon icon(const QFileInfo& info) const override;
    QString type(const QFileInfo& info) const override;

  private:
    QIcon m_computer;
    QIcon m_desktop;
    QIcon m_trashcan;
    QIcon m_network;
    QIcon m_drive;
    QIcon m_folder;
    QIcon m_file;
    QIcon m_folderLink;
    QIcon m_fileLink;
};
