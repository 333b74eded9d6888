/*
 * Writes a new version of an existing file beside it and renames it over the file only once
 * complete. Open checks that the path still names the regular file the caller read (same device
 * and inode, not a link) and that the caller may write it, then makes an unnamed or hidden file in
 * the same folder with the original's owner and mode. Commit syncs it, gives an unnamed file a
 * hidden name, checks the path once more and renames. Discard closes both descriptors and unlinks
 * a hidden name that was never renamed.
 */
#include "platform/ReplaceFile.h"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/random.h>
#include <unistd.h>

namespace platform {

namespace {

int ErrnoOr(int fallback)
{
    return errno != 0 ? errno : fallback;
}

std::string HiddenName()
{
    unsigned char bytes[6] = {};
    if (::getrandom(bytes, sizeof bytes, 0) != static_cast<ssize_t>(sizeof bytes)) {
        const unsigned v = static_cast<unsigned>(::getpid()) * 2654435761u;
        for (std::size_t i = 0; i < sizeof bytes; ++i)
            bytes[i] = static_cast<unsigned char>(v >> (i % 4 * 8));
    }
    static const char digits[] = "0123456789abcdef";
    std::string tag;
    for (unsigned char b : bytes) {
        tag += digits[b >> 4];
        tag += digits[b & 15];
    }
    // Short enough for any name: the original's is not repeated.
    return ".replacing-" + tag;
}

}  // namespace

ReplaceFile::~ReplaceFile()
{
    Discard();
}

void ReplaceFile::Discard()
{
    if (m_fd >= 0)
        ::close(m_fd);
    if (!m_committed && !m_hiddenName.empty() && m_dirFd >= 0)
        ::unlinkat(m_dirFd, m_hiddenName.c_str(), 0);
    if (m_dirFd >= 0)
        ::close(m_dirFd);
    m_fd = -1;
    m_dirFd = -1;
    m_hiddenName.clear();
}

bool ReplaceFile::Open(const std::string& path, const struct stat& original, int& err)
{
    Discard();
    // Reset here, so a ReplaceFile reused for another file can commit again and has its
    // uncommitted hidden file removed.
    m_committed = false;
    m_original = original;
    const std::size_t slash = path.rfind('/');
    // "a/b.txt" gives folder "a", "/x" gives "/", and a bare name gives the current folder.
    const std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
    m_name = slash == std::string::npos ? path : path.substr(slash + 1);
    m_dirFd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (m_dirFd < 0) {
        err = ErrnoOr(ENOENT);
        return false;
    }
    struct stat st {};
    if (::fstatat(m_dirFd, m_name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
        err = ErrnoOr(ENOENT);
        Discard();
        return false;
    }
    // A link gives ELOOP; a different file or anything not regular gives ESTALE.
    if (S_ISLNK(st.st_mode) || st.st_dev != original.st_dev || st.st_ino != original.st_ino || !S_ISREG(st.st_mode)) {
        err = S_ISLNK(st.st_mode) ? ELOOP : ESTALE;
        Discard();
        return false;
    }
    // A file its owner made read-only is not replaced behind that.
    if (::faccessat(m_dirFd, m_name.c_str(), W_OK, AT_EACCESS | AT_SYMLINK_NOFOLLOW) != 0) {
        err = ErrnoOr(EACCES);
        Discard();
        return false;
    }
    // Mode 0600 keeps others out until fchmod copies the original's mode.
    m_fd = ::openat(m_dirFd, ".", O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (m_fd < 0) {
        if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL && errno != ENOSYS) {
            err = ErrnoOr(EIO);
            Discard();
            return false;
        }
        // EEXIST retries with a new random name, up to 16 times; any other error stops the loop.
        for (int attempt = 0; attempt < 16 && m_fd < 0; ++attempt) {
            m_hiddenName = HiddenName();
            m_fd = ::openat(m_dirFd, m_hiddenName.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
            if (m_fd < 0 && errno != EEXIST)
                break;
        }
        if (m_fd < 0) {
            err = ErrnoOr(EIO);
            // The last name tried was not created here, so it is cleared before Discard, which
            // would otherwise unlink it.
            m_hiddenName.clear();
            Discard();
            return false;
        }
    }
    // The owner first: a change of owner clears the set-id bits, which the mode then restores.
    if ((original.st_uid != ::geteuid() || original.st_gid != ::getegid()) &&
        ::fchown(m_fd, original.st_uid, original.st_gid) != 0) {
        err = ErrnoOr(EPERM);
        Discard();
        return false;
    }
    // The mask keeps the permission, set-id and sticky bits and drops the file type bits of
    // st_mode.
    if (::fchmod(m_fd, original.st_mode & 07777) != 0) {
        err = ErrnoOr(EPERM);
        Discard();
        return false;
    }
    return true;
}

bool ReplaceFile::Commit(int& err)
{
    if (m_fd < 0 || m_committed) {
        err = EBADF;
        return false;
    }
    if (::fsync(m_fd) != 0) {
        err = ErrnoOr(EIO);
        return false;
    }
    if (m_hiddenName.empty()) {
        char procPath[64];
        std::snprintf(procPath, sizeof procPath, "/proc/self/fd/%d", m_fd);
        // renameat needs a name to move, so an unnamed file is first linked under a hidden name; a
        // taken name is retried with a fresh one.
        for (int attempt = 0; attempt < 16; ++attempt) {
            m_hiddenName = HiddenName();
            if (::linkat(AT_FDCWD, procPath, m_dirFd, m_hiddenName.c_str(), AT_SYMLINK_FOLLOW) == 0)
                break;
            const int e = errno;
            m_hiddenName.clear();
            if (e != EEXIST) {
                err = e != 0 ? e : EIO;
                return false;
            }
        }
        // All 16 names were taken.
        if (m_hiddenName.empty()) {
            err = EEXIST;
            return false;
        }
    }
    // The path must still name the file that was read: another program
    // may have put something else there meanwhile, which is not replaced.
    struct stat st {};
    // On a failure from here on, m_committed stays false, so Discard removes the hidden copy and
    // the file is left as it was.
    if (::fstatat(m_dirFd, m_name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || st.st_dev != m_original.st_dev ||
        st.st_ino != m_original.st_ino) {
        err = ESTALE;
        return false;
    }
    // renameat replaces the file in a single step, so the path names either the old file or the
    // new one.
    if (::renameat(m_dirFd, m_hiddenName.c_str(), m_dirFd, m_name.c_str()) != 0) {
        err = ErrnoOr(EIO);
        return false;
    }
    m_hiddenName.clear();
    m_committed = true;
    ::fsync(m_dirFd);
    return true;
}

}  // namespace platform
