#include "FileWatch.h"

#include <QFile>
#include <sys/vfs.h>

namespace FileWatch
{

bool isReliableFor(const QString& folder)
{
    struct statfs fs;
    if (::statfs(QFile::encodeName(folder).constData(), &fs) != 0)
        return false;
    // Network and user-space file systems (magic numbers of linux/magic.h and the FUSE
    // and SMB drivers): a switchboard PC writing the file over the network raises no
    // notification on this machine.
    switch (static_cast<unsigned long>(fs.f_type)) {
    case 0x6969UL:     // NFS
    case 0x517BUL:     // SMB
    case 0xFF534D42UL: // CIFS
    case 0xFE534D42UL: // SMB2
    case 0x65735546UL: // FUSE (sshfs and the like)
    case 0x01021997UL: // 9P
    case 0x5346414FUL: // AFS
    case 0x00C36400UL: // Ceph
    case 0x73757245UL: // Coda
        return false;
    default:
        return true;
    }
}

} // namespace FileWatch
