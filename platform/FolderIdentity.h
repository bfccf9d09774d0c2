#pragma once
#include <cstdint>
#include <string>

// What identifies a folder on the file system independently of the path that
// reaches it (through symbolic links, "." and ".." or several mounts): two
// paths name the same folder exactly when their identities are equal.
class FolderIdentity
{
public:
    // The identity of the folder the path leads to (links followed); false
    // when the path leads to no folder.
    static bool of(const std::string& utf8Path, FolderIdentity& identity);

    bool operator==(const FolderIdentity& other) const { return device == other.device && node == other.node; }
    bool operator<(const FolderIdentity& other) const
    {
        return device != other.device ? device < other.device : node < other.node;
    }

private:
    uint64_t device = 0;
    uint64_t node = 0;
};
