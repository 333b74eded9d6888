/*
 * Captures an entry with lstat, so a link is recorded rather than followed, keeping bytes only for
 * regular files and the target only for links. A failed lstat yields a snapshot marked absent.
 * SnapshotFolder maps each name in one folder to its snapshot.
 */
#include "FileSnapshot.h"

#include <filesystem>
#include <sys/stat.h>

#include "TestSupport.h"

FileSnapshot FileSnapshot::Of(const std::string& path)
{
    FileSnapshot s;
    struct stat st;
    if (::lstat(path.c_str(), &st) != 0)
        return s;
    s.exists = true;
    s.mode = st.st_mode;
    s.uid = st.st_uid;
    if (S_ISREG(st.st_mode))
        s.bytes = ReadBytes(path);
    else if (S_ISLNK(st.st_mode))
        s.linkTarget = std::filesystem::read_symlink(path).string();
    return s;
}

std::ostream& operator<<(std::ostream& out, const FileSnapshot& s)
{
    if (!s.exists)
        return out << "(nothing)";
    out << "mode " << std::oct << s.mode << std::dec << ", uid " << s.uid;
    if (S_ISREG(s.mode))
        out << ", " << s.bytes.size() << " bytes";
    if (S_ISLNK(s.mode))
        out << ", link to " << s.linkTarget;
    return out;
}

std::map<std::string, FileSnapshot> SnapshotFolder(const std::string& folder)
{
    std::map<std::string, FileSnapshot> entries;
    // With the error_code form, a missing or unreadable folder gives an empty map instead of
    // throwing.
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator(folder, ec))
        entries[e.path().filename().string()] = FileSnapshot::Of(e.path().string());
    return entries;
}
