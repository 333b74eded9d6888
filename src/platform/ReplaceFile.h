#pragma once
#include <string>

#include <sys/stat.h>

namespace platform {

// A new version of an existing file that takes the file's place only once
// it is complete: written unnamed beside it (O_TMPFILE, or a hidden name
// where the file system has none), given the file's permissions and owner,
// synced, linked under a hidden name and renamed over the file, which is
// atomic: whatever happens, the path holds the old file or the new one,
// whole. A ReplaceFile destroyed without a successful Commit leaves the file
// alone and nothing beside it (except, after a kill at the very end, a
// hidden complete copy).
class ReplaceFile {
public:
    ReplaceFile() = default;
    ~ReplaceFile();
    ReplaceFile(const ReplaceFile&) = delete;
    ReplaceFile& operator=(const ReplaceFile&) = delete;

    // Prepares the new version of the regular file at `path`, which `original`
    // describes (fstat of the descriptor the file was read through). false
    // with `err`: ELOOP for a symbolic link, EACCES for a file the user may
    // not write, EPERM when its owner cannot be kept.
    bool Open(const std::string& path, const struct stat& original, int& err);
    int Fd() const { return m_fd; }
    // Syncs the new version and puts it in the file's place. false with
    // `err`; ESTALE when the path no longer names the file that was read.
    bool Commit(int& err);

private:
    void Discard();

    int m_fd = -1;
    int m_dirFd = -1;
    std::string m_name;        // the file's name in its folder
    std::string m_hiddenName;  // the new version's name until the rename
    struct stat m_original {};
    bool m_committed = false;
};

}  // namespace platform
