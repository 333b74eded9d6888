#include "FileServices.h"

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

std::string GetTempFolder()
{
    const char* dir = std::getenv("TMPDIR");
    if (dir && *dir)
        return dir;
    return "/tmp";
}

bool PathExists(const std::string& path)
{
    struct stat st;
    return ::lstat(path.c_str(), &st) == 0;
}

void MakeOwnerWritable(const std::string& path)
{
    const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return;
    struct stat st;
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_nlink == 1 && st.st_uid == ::geteuid())
        ::fchmod(fd, (st.st_mode & 07777) | S_IWUSR);
    ::close(fd);
}

void RemoveEntry(const std::string& path)
{
    ::unlink(path.c_str());
}

static bool CopyData(int in, int out)
{
    // The kernel copies without a trip through user space where it can.
    for (;;) {
        const ssize_t n = ::copy_file_range(in, nullptr, out, nullptr, 1 << 30, 0);
        if (n == 0)
            return true;
        if (n > 0)
            continue;
        if (errno == EINTR)
            continue;
        if (errno == EXDEV || errno == ENOSYS || errno == EOPNOTSUPP || errno == EINVAL)
            break;
        return false;
    }
    char buffer[1 << 16];
    for (;;) {
        const ssize_t n = ::read(in, buffer, sizeof buffer);
        if (n == 0)
            return true;
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        if (!WriteFully(out, buffer, static_cast<std::uint64_t>(n)))
            return false;
    }
}

int CopyToNewFile(const std::string& source, const std::string& target)
{
    // Non-blocking, so that a named pipe at the source's path is refused
    // below instead of waiting for a writer; regular files ignore the flag.
    const int in = ::open(source.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (in < 0)
        return -1;
    struct stat st;
    if (::fstat(in, &st) != 0 || !S_ISREG(st.st_mode)) {
        const int saved = errno ? errno : EINVAL;
        ::close(in);
        errno = saved;
        return -1;
    }
    const int out = ::open(target.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (out < 0) {
        const int saved = errno;
        ::close(in);
        errno = saved;
        return -1;
    }
    const bool copied = CopyData(in, out);
    const int saved = errno;
    ::close(in);
    if (!copied) {
        ::close(out);
        ::unlink(target.c_str());
        errno = saved;
        return -1;
    }
    return out;
}

int CreateNewFile(const std::string& path)
{
    return ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
}

bool ReadFully(int fd, void* buffer, std::uint64_t count, std::uint64_t offset)
{
    auto* p = static_cast<char*>(buffer);
    while (count > 0) {
        const ssize_t n = ::pread(fd, p, count > (1u << 30) ? (1u << 30) : count, static_cast<off_t>(offset));
        if (n < 0 && errno == EINTR)
            continue;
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
            if (n == 0)
                errno = ENOSPC;
            return false;
        }
        p += n;
        count -= static_cast<std::uint64_t>(n);
    }
    return true;
}
