#include "gain/FileIo.h"

#include <cerrno>
#include <cstring>

#include <unistd.h>

namespace gain {

bool ReadAt(int fd, std::uint64_t offset, void* out, std::size_t n)
{
    auto* p = static_cast<unsigned char*>(out);
    while (n > 0) {
        const ssize_t got = ::pread(fd, p, n, static_cast<off_t>(offset));
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0) {
            if (got == 0)
                errno = 0;
            return false;
        }
        p += got;
        offset += std::uint64_t(got);
        n -= std::size_t(got);
    }
    return true;
}

bool WriteAll(int fd, const void* data, std::size_t n, int& err)
{
    const auto* p = static_cast<const unsigned char*>(data);
    while (n > 0) {
        const ssize_t put = ::write(fd, p, n);
        if (put < 0) {
            if (errno == EINTR)
                continue;
            err = errno;
            return false;
        }
        p += put;
        n -= std::size_t(put);
    }
    return true;
}

bool WriteAllAt(int fd, const void* data, std::size_t n, std::uint64_t offset, int& err)
{
    const auto* p = static_cast<const unsigned char*>(data);
    while (n > 0) {
        const ssize_t put = ::pwrite(fd, p, n, static_cast<off_t>(offset));
        if (put < 0) {
            if (errno == EINTR)
                continue;
            err = errno;
            return false;
        }
        p += put;
        offset += std::uint64_t(put);
        n -= std::size_t(put);
    }
    return true;
}

std::string WriteError(const std::string& path, int err)
{
    switch (err) {
    case EEXIST: return path + " already exists; it is never replaced";
    case EACCES:
    case EPERM:
    case EROFS: return "no permission to write " + path;
    case ENOSPC:
    case EDQUOT: return "no space left to write " + path;
    case ENOENT:
    case ENOTDIR: return "the folder of " + path + " does not exist";
    default: return "cannot write " + path + ": " + std::strerror(err);
    }
}

Fd::~Fd()
{
    Reset();
}

void Fd::Reset()
{
    if (m_fd >= 0)
        ::close(m_fd);
    m_fd = -1;
}

}  // namespace gain
