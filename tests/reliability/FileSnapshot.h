#pragma once

#include <map>
#include <ostream>
#include <string>
#include <sys/types.h>
#include <vector>

// What a directory entry is, without following it: kind, owner, mode, and
// the bytes of a regular file or the target of a link. Two snapshots compare
// equal when nothing about the entry changed.
struct FileSnapshot {
    bool exists = false;
    mode_t mode = 0;  // type and permission bits
    uid_t uid = 0;
    std::vector<unsigned char> bytes;  // regular files
    std::string linkTarget;            // symbolic links

    static FileSnapshot Of(const std::string& path);
    bool operator==(const FileSnapshot&) const = default;
};
std::ostream& operator<<(std::ostream& out, const FileSnapshot& s);

// Every entry of a folder (not recursive), by name.
std::map<std::string, FileSnapshot> SnapshotFolder(const std::string& folder);
