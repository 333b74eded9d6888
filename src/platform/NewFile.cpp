/*
 * Creates files that get their final name only once complete. NewFile opens an unnamed O_TMPFILE
 * descriptor in the target's folder or, where the file system refuses, an exclusively created
 * hidden name; Commit syncs it and links or renames it into place without ever replacing an entry.
 * Discard is the single cleanup path, used by the destructor, by move assignment and by every
 * failed Open, and it unlinks only a hidden name that was not committed. Two process-wide flags,
 * set only through SimulateNewFileFallback, force the fallback paths. CopyRange copies a byte span
 * inside the kernel, else through one bounded buffer.
 */
#include "platform/NewFile.h"

#include <atomic>
#include <cerrno>
#include <fcntl.h>
#include <memory>
#include <stdio.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <utility>

#include "platform/FileIo.h"
#include "platform/NewFileTesting.h"

namespace platform {

namespace {

// Atomic because the test seam may set these while other threads read them in Open,
// OpenUnnamedFile and Commit.
std::atomic<bool> g_noTmpfile{false};
std::atomic<bool> g_noRenameNoReplace{false};

int ErrnoOr(int fallback)
{
    return errno != 0 ? errno : fallback;
}

// The errors with which a file system says it cannot make unnamed files.
bool TmpfileUnsupported(int e)
{
    // A kernel that does not know O_TMPFILE sees only its O_DIRECTORY part opened for writing and
    // answers EISDIR.
    return e == EOPNOTSUPP || e == EISDIR || e == EINVAL || e == ENOSYS;
}

// A hidden name that tells whoever finds it, after a kill, what it was meant
// to become and that it is unfinished.
std::string HiddenName(const std::string& name, bool shortForm)
{
    unsigned char bytes[6];
    // When getrandom gives fewer bytes, the pid is mixed with a counter, so successive names
    // within this process differ and the retry loop in Open can move on.
    if (::getrandom(bytes, sizeof bytes, 0) != static_cast<ssize_t>(sizeof bytes)) {
        static std::atomic<unsigned> counter{0};
        const unsigned v = static_cast<unsigned>(::getpid()) * 2654435761u + counter++;
        for (std::size_t i = 0; i < sizeof bytes; ++i)
            bytes[i] = static_cast<unsigned char>(v >> (i % 4 * 8));
    }
    static const char digits[] = "0123456789abcdef";
    std::string tag;
    for (unsigned char b : bytes) {
        tag += digits[b >> 4];
        tag += digits[b & 15];
    }
    // "song.flac" gives ".song.flac.unfinished-" followed by 12 hex digits; the short form leaves
    // out the name for a file system that finds the long one too long.
    return shortForm ? ".unfinished-" + tag : "." + name + ".unfinished-" + tag;
}

}  // namespace

void SimulateNewFileFallback(bool noTmpfile, bool noRenameNoReplace)
{
    g_noTmpfile = noTmpfile;
    g_noRenameNoReplace = noRenameNoReplace;
}

int OpenUnnamedFile(const std::string& folder, int& err)
{
    if (g_noTmpfile) {
        err = EOPNOTSUPP;
        return -1;
    }
    const int fd = ::open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    // Every "cannot make unnamed files" error becomes EOPNOTSUPP, so a caller tests for one value.
    if (fd < 0)
        err = TmpfileUnsupported(errno) ? EOPNOTSUPP : ErrnoOr(EIO);
    return fd;
}

NewFile::~NewFile()
{
    Discard();
}

NewFile::NewFile(NewFile&& other) noexcept
{
    *this = std::move(other);
}

NewFile& NewFile::operator=(NewFile&& other) noexcept
{
    // Discarding first removes this object's own uncommitted file; the exchanges leave `other`
    // empty, so its destructor does nothing.
    if (this != &other) {
        Discard();
        m_fd = std::exchange(other.m_fd, -1);
        m_dirFd = std::exchange(other.m_dirFd, -1);
        m_name = std::exchange(other.m_name, {});
        m_hiddenName = std::exchange(other.m_hiddenName, {});
        m_committed = std::exchange(other.m_committed, false);
        m_dataSynced = std::exchange(other.m_dataSynced, false);
    }
    return *this;
}

void NewFile::Discard()
{
    if (m_fd >= 0)
        ::close(m_fd);
    // An unnamed file goes with its descriptor, so only an uncommitted hidden name needs
    // unlinking.
    if (!m_committed && !m_hiddenName.empty() && m_dirFd >= 0)
        ::unlinkat(m_dirFd, m_hiddenName.c_str(), 0);
    if (m_dirFd >= 0)
        ::close(m_dirFd);
    m_fd = -1;
    m_dirFd = -1;
    m_name.clear();
    m_hiddenName.clear();
    m_committed = false;
    m_dataSynced = false;
}

bool NewFile::Open(const std::string& path, int& err)
{
    Discard();
    const std::size_t slash = path.rfind('/');
    // "a/b.flac" gives folder "a" and name "b.flac", "/x" gives "/" and "x", "x" gives "." and
    // "x"; "a/" leaves an empty name and fails with EISDIR.
    const std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
    m_name = slash == std::string::npos ? path : path.substr(slash + 1);
    if (m_name.empty() || m_name == "." || m_name == "..") {
        err = path.empty() ? ENOENT : EISDIR;
        Discard();
        return false;
    }
    m_dirFd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (m_dirFd < 0) {
        err = ErrnoOr(ENOENT);
        Discard();
        return false;
    }
    struct stat st;
    // Anything at the name, a dangling link included, fails early; Commit's link or rename still
    // refuses a name that appears later.
    if (::fstatat(m_dirFd, m_name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
        err = EEXIST;
        Discard();
        return false;
    }

    if (!g_noTmpfile) {
        // Mode 0666 leaves the final permissions to the umask.
        m_fd = ::openat(m_dirFd, ".", O_TMPFILE | O_RDWR | O_CLOEXEC, 0666);
        if (m_fd >= 0)
            return true;
        // Errors such as EACCES or ENOSPC are real failures, not a reason to fall back.
        if (!TmpfileUnsupported(errno)) {
            err = ErrnoOr(EIO);
            Discard();
            return false;
        }
    }

    bool shortForm = false;
    // Each EEXIST tries a fresh random name, 16 times at most; ENAMETOOLONG switches once to the
    // short form and uses up one attempt.
    for (int attempt = 0; attempt < 16; ++attempt) {
        m_hiddenName = HiddenName(m_name, shortForm);
        m_fd = ::openat(m_dirFd, m_hiddenName.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
        if (m_fd >= 0)
            return true;
        if (errno == ENAMETOOLONG && !shortForm) {
            shortForm = true;
            continue;
        }
        if (errno != EEXIST)
            break;
    }
    err = ErrnoOr(EIO);
    // The last name tried was not created by this object, so it is cleared before Discard, which
    // would otherwise unlink it.
    m_hiddenName.clear();
    Discard();
    return false;
}

int NewFile::Fd() const
{
    return m_fd;
}

void NewFile::StartWriteback()
{
    if (m_fd >= 0)
        ::sync_file_range(m_fd, 0, 0, SYNC_FILE_RANGE_WRITE);
}

bool NewFile::Commit(int& err, bool syncFolder)
{
    // A NewFile commits once; a second Commit, or one without a successful Open, gets EBADF.
    if (m_fd < 0 || m_committed) {
        err = EBADF;
        return false;
    }
    if (!m_dataSynced && ::fsync(m_fd) != 0) {
        err = ErrnoOr(EIO);
        return false;
    }
    if (m_hiddenName.empty()) {
        // Through /proc rather than AT_EMPTY_PATH, which needs a privilege
        // an ordinary user does not have.
        char procPath[64];
        std::snprintf(procPath, sizeof procPath, "/proc/self/fd/%d", m_fd);
        // AT_SYMLINK_FOLLOW makes linkat resolve the /proc entry to the open file itself; an
        // existing name makes it fail with EEXIST.
        if (::linkat(AT_FDCWD, procPath, m_dirFd, m_name.c_str(), AT_SYMLINK_FOLLOW) != 0) {
            err = ErrnoOr(EIO);
            return false;
        }
    } else {
        int renamed = -1;
        // The test seam stands in for a file system that refuses RENAME_NOREPLACE by faking its
        // EINVAL.
        if (!g_noRenameNoReplace)
            renamed = ::renameat2(m_dirFd, m_hiddenName.c_str(), m_dirFd, m_name.c_str(), RENAME_NOREPLACE);
        else
            errno = EINVAL;
        if (renamed != 0) {
            // Only "not supported" errors fall back; EEXIST and other errors reach the caller as
            // they are.
            if (errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP) {
                err = ErrnoOr(EIO);
                return false;
            }
            // A link fails with EEXIST as the rename would; the hidden name
            // then goes, and the destructor removes it if this fails.
            if (::linkat(m_dirFd, m_hiddenName.c_str(), m_dirFd, m_name.c_str(), 0) != 0) {
                err = ErrnoOr(EIO);
                return false;
            }
            ::unlinkat(m_dirFd, m_hiddenName.c_str(), 0);
        }
        // The hidden name no longer exists, and clearing it keeps Discard from unlinking it.
        m_hiddenName.clear();
    }
    m_committed = true;
    if (syncFolder)
        SyncFolder();
    return true;
}

void NewFile::SyncFolder()
{
    // The name itself survives a power cut only once the folder is synced.
    if (m_dirFd >= 0)
        ::fsync(m_dirFd);
}

bool CopyRange(int inFd, std::uint64_t inOffset, int outFd, std::uint64_t count, int& err)
{
    // Each call asks for at most 1 GiB; the loop goes on until `count` reaches zero.
    constexpr std::uint64_t kChunk = 1u << 30;
    for (;;) {
        if (count == 0)
            return true;
        // The kernel advances this local offset, while inOffset is advanced from n; outFd, passed
        // without an offset, is written at and advances its own file position.
        auto offset = static_cast<off64_t>(inOffset);
        const ssize_t n = ::copy_file_range(inFd, &offset, outFd, nullptr, count < kChunk ? count : kChunk, 0);
        if (n > 0) {
            inOffset += static_cast<std::uint64_t>(n);
            count -= static_cast<std::uint64_t>(n);
            continue;
        }
        // Zero bytes before `count` is done means the source ended early.
        if (n == 0) {
            err = EIO;
            return false;
        }
        if (errno == EINTR)
            continue;
        // glibc does not fall back by itself: across file systems, for pipes
        // and on kernels or file systems without it, copy through a buffer.
        if (errno == EXDEV || errno == ENOSYS || errno == EOPNOTSUPP || errno == EINVAL || errno == EBADF ||
            errno == ETXTBSY)
            break;
        err = ErrnoOr(EIO);
        return false;
    }

    // The buffered copy goes on from where the kernel copy stopped, since inOffset and count were
    // advanced per chunk.
    constexpr std::size_t kBuffer = 1u << 20;
    const std::unique_ptr<char[]> buffer = std::make_unique_for_overwrite<char[]>(kBuffer);
    while (count > 0) {
        const std::size_t want = count < kBuffer ? static_cast<std::size_t>(count) : kBuffer;
        const ssize_t got = ::pread(inFd, buffer.get(), want, static_cast<off_t>(inOffset));
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0) {
            err = ErrnoOr(EIO);
            return false;
        }
        // End of file before `count` bytes: the source is shorter than asked.
        if (got == 0) {
            err = EIO;
            return false;
        }
        if (!WriteFully(outFd, buffer.get(), static_cast<std::uint64_t>(got))) {
            err = ErrnoOr(EIO);
            return false;
        }
        inOffset += static_cast<std::uint64_t>(got);
        count -= static_cast<std::uint64_t>(got);
    }
    return true;
}

}  // namespace platform
