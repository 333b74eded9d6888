#pragma once

#include <cstdint>
#include <string>

namespace platform {

// File services of the save, in the safe forms a shared temporary folder
// calls for: nothing here follows a symbolic link at the last component, and
// every file is created exclusively, so an existing file is never replaced.

// The user's temporary folder: $TMPDIR when set and not empty, else /tmp.
std::string GetTempFolder();

// True when anything (a dangling link included) is at `path`.
bool PathExists(const std::string& path);

// Makes a regular file at `path` writable by its owner; a link, a missing
// file, anything not ours and a file with another name elsewhere (a hard
// link someone planted at a predictable name) are left alone.
void MakeOwnerWritable(const std::string& path);

// Removes the directory entry at `path` (a link itself, never its target).
void RemoveEntry(const std::string& path);

// Copies `source` to `target`, which must not exist yet. Returns a
// read-write descriptor of the complete copy, or -1 (errno set) when the
// source is not a regular file, cannot be read or the copy cannot be made in
// full; a partial copy is removed. Never waits on a named pipe.
int CopyToNewFile(const std::string& source, const std::string& target);
// The same copy into a file without a name in `folder` (OpenUnnamedFile),
// which goes with its descriptor. -1 with `err`; EOPNOTSUPP when the
// folder's file system makes no unnamed files.
int CopyToUnnamedFile(const std::string& source, const std::string& folder, int& err);
// Both copies from `source`, a regular file the caller opened and closes,
// copied whole whatever its position; for a caller that reads a file
// through one descriptor only.
int CopyToNewFile(int source, const std::string& target);
int CopyToUnnamedFile(int source, const std::string& folder, int& err);

// Creates `path` for writing; fails with EEXIST when anything is there.
int CreateNewFile(const std::string& path);

}  // namespace platform
