/*
 * Identifies a folder by the device and inode numbers stat reports, following links. Empty paths
 * and anything that is not a folder are refused.
 */
#include "FolderIdentity.h"
#include <sys/stat.h>

bool FolderIdentity::of(const std::string& utf8Path, FolderIdentity& identity)
{
    struct stat info {};
    if (utf8Path.empty() || ::stat(utf8Path.c_str(), &info) != 0 || ! S_ISDIR(info.st_mode))
        return false;
    identity.device = static_cast<uint64_t>(info.st_dev);
    identity.node = static_cast<uint64_t>(info.st_ino);
    return true;
}
