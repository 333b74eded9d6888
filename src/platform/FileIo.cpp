/*
 * Implements the self-closing descriptor, the regular-file open and the whole-buffer transfers. A
 * move hands the descriptor over through Release, and Reset closes whatever was held before.
 * OpenRegularFile opens without blocking, checks regularity on that same descriptor with fstat,
 * then clears the status flags so reads block again. ReadFully and WriteFully loop over chunks of
 * at most 2^30 bytes, retrying on EINTR.
 */
#include "platform/FileIo.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {

FileDescriptor& FileDescriptor::operator=(FileDescriptor&& other) noexcept
{
    if (this != &other)
        Reset(other.Release());
    return *this;
}

int FileDescriptor::Release()
{
    const int fd = m_fd;
    m_fd = -1;
    return fd;
}

void FileDescriptor::Reset(int fd)
{
    if (m_fd >= 0)
        ::close(m_fd);
    m_fd = fd;
}

FileDescriptor OpenRegularFile(const std::string& path, int& error)
{
    FileDescriptor fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    if (!fd.IsOpen()) {
        error = errno;
        return fd;
    }
    // A non-regular file is refused here, before its descriptor is switched back to blocking.
    if (!RegularFileSize(fd.Get())) {
        error = kNotRegularFile;
        fd.Reset();
        return fd;
    }
    if (::fcntl(fd.Get(), F_SETFL, 0) != 0) {
        error = errno;
        fd.Reset();
    }
    return fd;
}

std::string OpenErrorText(int error)
{
    return error == kNotRegularFile ? "not a regular file" : std::strerror(error);
}

std::optional<std::uint64_t> RegularFileSize(int fd)
{
    struct stat st {};
    if (fd < 0 || ::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode))
        return std::nullopt;
    return static_cast<std::uint64_t>(st.st_size);
}

bool ReadFully(int fd, void* buffer, std::uint64_t count, std::uint64_t offset)
{
    auto* p = static_cast<char*>(buffer);
    while (count > 0) {
        // A 3·2^30-byte read takes at least three calls; short reads advance the offset and loop.
        const ssize_t n = ::pread(fd, p, count > (1u << 30) ? (1u << 30) : count, static_cast<off_t>(offset));
        if (n < 0 && errno == EINTR)
            continue;
        // Zero means the file ended before `count` bytes arrived.
        if (n <= 0)
            return false;
        p += n;
        offset += static_cast<std::uint64_t>(n);
        count -= static_cast<std::uint64_t>(n);
    }
    return true;
}

bool WriteFully(int fd, const void* buffer, std::uint64_t count)
{
    const auto* p = static_cast<const char*>(buffer);
    while (count > 0) {
        const ssize_t n = ::write(fd, p, count > (1u << 30) ? (1u << 30) : count);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            // A write that takes no bytes sets no errno, so ENOSPC is set for the caller.
            if (n == 0)
                errno = ENOSPC;
            return false;
        }
        p += n;
        count -= static_cast<std::uint64_t>(n);
    }
    return true;
}

}  // namespace platform
