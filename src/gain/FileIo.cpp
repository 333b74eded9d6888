/*
 * Low-level write helpers for the gain modes: a positional write and a sequential write that both
 * report the errno of a failure, plus a mapping of common errnos to one-line messages.
 */
#include "gain/FileIo.h"

#include <cerrno>
#include <cstring>

#include <unistd.h>

#include "platform/FileIo.h"

namespace gain {

bool WriteFullyAt(int fd, const void* data, std::size_t n, std::uint64_t offset, int& err)
{
    const auto* p = static_cast<const unsigned char*>(data);
    while (n > 0) {
        const ssize_t put = ::pwrite(fd, p, n, static_cast<off_t>(offset));
        if (put < 0) {
            // An interrupted pwrite is retried. After a short write, the pointer and offset move
            // forward and the rest is written.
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

bool WriteOrSay(int fd, const void* p, std::uint64_t n, int& err)
{
    if (platform::WriteFully(fd, p, n))
        return true;
    // A failure that leaves errno at 0 is reported as EIO, so err always names an error.
    err = errno != 0 ? errno : EIO;
    return false;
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
    default: return "cannot write " + path + ": " + std::strerror(err != 0 ? err : EIO);
    }
}

}  // namespace gain
