#include "platform/FileServices.h"

#include "platform/FileIo.h"
#include "platform/NewFile.h"

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {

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

// Copies the data of `in` to `out` at the same offsets and skips its holes,
// so that a sparse source stays sparse in the copy; the kernel moves the
// bytes where it can (CopyRange).
static bool CopyData(int in, int out)
{
    off_t pos = 0;
    for (;;) {
        off_t data = ::lseek(in, pos, SEEK_DATA);
        off_t hole = -1;
        if (data < 0 && errno == ENXIO)
            break;  // only a hole, or nothing, from `pos` to the end
        if (data < 0) {
            if (errno != EINVAL)
                return false;
            // No hole search here: all of it is data, up to the end.
            data = pos;
            hole = ::lseek(in, 0, SEEK_END);
        } else {
            hole = ::lseek(in, data, SEEK_HOLE);
        }
        if (hole < 0)
            return false;
        if (hole <= data)
            break;
        if (::lseek(out, data, SEEK_SET) != data)
            return false;
        int err = 0;
        if (!CopyRange(in, static_cast<std::uint64_t>(data), out, static_cast<std::uint64_t>(hole - data), err)) {
            errno = err;
            return false;
        }
        pos = hole;
    }
    // A trailing hole gives the copy its full length.
    const off_t end = ::lseek(in, 0, SEEK_END);
    if (end < 0 || ::ftruncate(out, end) != 0)
        return false;
    return ::lseek(out, 0, SEEK_SET) == 0;
}

// The source opened for a copy: a regular file, never waited on.
static int OpenCopySource(const std::string& source)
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
    return in;
}

int CopyToUnnamedFile(const std::string& source, const std::string& folder, int& err)
{
    const int in = OpenCopySource(source);
    if (in < 0) {
        err = errno;
        return -1;
    }
    const int out = CopyToUnnamedFile(in, folder, err);
    ::close(in);
    return out;
}

int CopyToUnnamedFile(int source, const std::string& folder, int& err)
{
    const int out = OpenUnnamedFile(folder, err);
    const bool copied = out >= 0 && CopyData(source, out);
    if (out >= 0 && !copied)
        err = errno ? errno : EIO;
    if (!copied) {
        if (out >= 0)
            ::close(out);
        return -1;
    }
    return out;
}

int CopyToNewFile(const std::string& source, const std::string& target)
{
    const int in = OpenCopySource(source);
    if (in < 0)
        return -1;
    const int out = CopyToNewFile(in, target);
    const int saved = errno;
    ::close(in);
    errno = saved;
    return out;
}

int CopyToNewFile(int source, const std::string& target)
{
    const int out = ::open(target.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (out < 0)
        return -1;
    if (!CopyData(source, out)) {
        const int saved = errno;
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

}  // namespace platform
