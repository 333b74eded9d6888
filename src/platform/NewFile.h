#pragma once
#include <cstdint>
#include <string>

namespace platform {

// A new file that appears at its path only once it is complete. It is written
// unnamed in the target's folder (O_TMPFILE) and linked into place on Commit
// (linkat through /proc/self/fd, which fails with EEXIST instead of replacing).
// Where the file system has no O_TMPFILE, a hidden, exclusively created name in
// the same folder stands in, renamed with RENAME_NOREPLACE (or link + unlink).
// A NewFile that is destroyed without a successful Commit leaves nothing behind
// (except, in the fallback, after a kill: a hidden partial file).
class NewFile {
public:
    NewFile() = default;
    ~NewFile();
    NewFile(const NewFile&) = delete;
    NewFile& operator=(const NewFile&) = delete;
    NewFile(NewFile&& other) noexcept;
    NewFile& operator=(NewFile&& other) noexcept;

    // Prepares the unnamed file in the folder of `path`. false with an errno
    // value in `err` (EEXIST when `path` already exists, ENOENT, EACCES, …).
    bool Open(const std::string& path, int& err);
    // The descriptor to write to (read/write), valid after a successful Open.
    int Fd() const;
    // Starts writing what was written so far to the disk without waiting,
    // so that a Commit later finds most of it there already.
    void StartWriteback();
    // Tells a Commit that the data was synced already (by an fsync of Fd()
    // made elsewhere, with nothing written since), so it only names the file.
    void MarkDataSynced() { m_dataSynced = true; }
    // Syncs the data and gives the file its name. false with `err`; EEXIST
    // when something appeared at the path meanwhile (it is never replaced).
    // The folder is synced too, so that the name survives a power cut, unless
    // `syncFolder` is false: several files named in one folder sync it once,
    // with SyncFolder() after the last.
    bool Commit(int& err, bool syncFolder = true);
    void SyncFolder();

private:
    void Discard();

    int m_fd = -1;
    int m_dirFd = -1;
    std::string m_name;        // the final name, inside the folder
    std::string m_hiddenName;  // the stand-in's name; empty for an unnamed file
    bool m_committed = false;
    bool m_dataSynced = false;
};

// A file without a name in `folder`, open for reading and writing
// (O_TMPFILE): it goes with its last descriptor, however the program ends,
// and no link planted in a shared folder can be followed to open it. -1 with
// `err`; EOPNOTSUPP when the folder's file system makes no unnamed files.
int OpenUnnamedFile(const std::string& folder, int& err);

// Copies `count` bytes from `inFd` at `inOffset` to `outFd` at its current
// offset, letting the kernel move them (copy_file_range) and falling back to a
// bounded read/write loop (EXDEV, ENOSYS, EINVAL, …). Never holds more than a
// fixed small buffer. false with an errno value in `err` (ENOSPC, EIO, or
// EPIPE-like EOF when the source is shorter than asked: use EIO then).
bool CopyRange(int inFd, std::uint64_t inOffset, int outFd, std::uint64_t count, int& err);

}  // namespace platform
