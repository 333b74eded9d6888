#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace platform {

// The few file operations every reader and writer of the program needs,
// written once: a descriptor that closes itself, a file opened only when it
// is a regular one, and whole-buffer reads and writes that survive signals
// and short transfers.

// Owns one descriptor and closes it once, when it goes (or on Reset).
class FileDescriptor {
public:
    FileDescriptor() = default;
    explicit FileDescriptor(int fd) : m_fd(fd) {}
    ~FileDescriptor() { Reset(); }
    FileDescriptor(FileDescriptor&& other) noexcept : m_fd(other.Release()) {}
    FileDescriptor& operator=(FileDescriptor&& other) noexcept;
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;

    int Get() const { return m_fd; }
    bool IsOpen() const { return m_fd >= 0; }
    // Gives the descriptor up without closing it.
    int Release();
    // Closes the descriptor held, if any, and holds `fd` instead.
    void Reset(int fd = -1);

private:
    int m_fd = -1;
};

// The error OpenRegularFile gives for a path that names no regular file
// (a folder, a named pipe, a device); any other error is an errno value.
inline constexpr int kNotRegularFile = -1;

// Opens `path` read-only when it is a regular file: without waiting on a
// named pipe (the open does not block, and blocking reads are restored once
// the file is known to be regular), and checked on the descriptor that is
// then read, so that a file swapped for something else after the check
// cannot slip through. On failure the descriptor is closed and `error` holds
// errno or kNotRegularFile.
FileDescriptor OpenRegularFile(const std::string& path, int& error);

// "No such file or directory", "Permission denied", …, or "not a regular file".
std::string OpenErrorText(int error);

// The size of the regular file open at `fd`; nothing for anything else.
std::optional<std::uint64_t> RegularFileSize(int fd);

// Reads `count` bytes at `offset` (pread: the file offset stays). false on
// an error or when the file ends first.
bool ReadFully(int fd, void* buffer, std::uint64_t count, std::uint64_t offset);

// Writes `count` bytes at the file offset. false with errno set on an error
// (ENOSPC when the disk takes nothing more).
bool WriteFully(int fd, const void* buffer, std::uint64_t count);

}  // namespace platform
