/*
 * Gives file dialogs their icons and type names without opening the listed files: icons come from
 * a set taken from the style once, types from the name and from what the directory tells. The
 * constructor needs an existing QApplication for the style.
 */
#include "NameOnlyIconProvider.h"

#include <QApplication>
#include <QFileInfo>
#include <QMimeDatabase>
#include <QStyle>

NameOnlyIconProvider::NameOnlyIconProvider()
{
    // Taken once, so a style set later does not change these icons.
    const QStyle* style = QApplication::style();
    m_computer = style->standardIcon(QStyle::SP_ComputerIcon);
    m_desktop = style->standardIcon(QStyle::SP_DesktopIcon);
    m_trashcan = style->standardIcon(QStyle::SP_TrashIcon);
    m_network = style->standardIcon(QStyle::SP_DriveNetIcon);
    m_drive = style->standardIcon(QStyle::SP_DriveHDIcon);
    m_folder = style->standardIcon(QStyle::SP_DirIcon);
    m_file = style->standardIcon(QStyle::SP_FileIcon);
    m_folderLink = style->standardIcon(QStyle::SP_DirLinkIcon);
    m_fileLink = style->standardIcon(QStyle::SP_FileLinkIcon);
}

QIcon NameOnlyIconProvider::icon(IconType type) const
{
    switch (type) {
    case Computer:
        return m_computer;
    case Desktop:
        return m_desktop;
    case Trashcan:
        return m_trashcan;
    case Network:
        return m_network;
    case Drive:
        return m_drive;
    case Folder:
        return m_folder;
    case File:
        return m_file;
    }
    return m_file;
}

// QFileInfo answers from the directory entry (stat), never from the contents.
QIcon NameOnlyIconProvider::icon(const QFileInfo& info) const
{
    // Tested first, because a root is a directory too and would get the folder icon.
    if (info.isRoot())
        return m_drive;
    // isDir() follows links, so a link to a folder gets the folder link icon; a broken link is no
    // directory and ends as a file link.
    if (info.isDir())
        return info.isSymLink() ? m_folderLink : m_folder;
    return info.isSymLink() ? m_fileLink : m_file;
}

// Qt's words for the kinds, so that its translations apply; a file's type is the one its
// name's suffix says.
QString NameOnlyIconProvider::type(const QFileInfo& info) const
{
    if (info.isRoot())
        return QApplication::translate("QAbstractFileIconProvider", "Drive");
    if (info.isFile()) {
        // The default match mode may read the contents; MatchExtension goes by the name alone.
        const QMimeType mime =
            QMimeDatabase().mimeTypeForFile(info.fileName(), QMimeDatabase::MatchExtension);
        return mime.comment().isEmpty() ? mime.name() : mime.comment();
    }
    if (info.isDir())
        return QApplication::translate("QAbstractFileIconProvider", "Folder", "All other platforms");
    // The tests above follow links, so only a link whose target is missing or is neither file nor
    // folder gets here.
    if (info.isSymLink())
        return QApplication::translate("QAbstractFileIconProvider", "Shortcut", "All other platforms");
    return QApplication::translate("QAbstractFileIconProvider", "Unknown");
}
