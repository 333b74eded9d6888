/*
 * Mounts a tmpfs with the given options at a folder, keeping either success or the errno text, and
 * lazily detaches it on destruction; Allowed tests permission by mounting a 4k disk in a throwaway
 * folder.
 */
#include "PrivateTmpfs.h"

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <sys/mount.h>
#include <unistd.h>

#include "TestSupport.h"

PrivateTmpfs::PrivateTmpfs(std::string path, const std::string& options, bool readOnly) : m_path(std::move(path))
{
    std::error_code ec;
    std::filesystem::create_directories(m_path, ec);
    const unsigned long flags = MS_NOSUID | MS_NODEV | (readOnly ? MS_RDONLY : 0);
    if (::mount("tmpfs", m_path.c_str(), "tmpfs", flags, options.c_str()) == 0)
        m_mounted = true;
    else
        m_error = "mounting a tmpfs (" + options + ") is not allowed here: " + std::strerror(errno);
}

PrivateTmpfs::~PrivateTmpfs()
{
    // Lazy: a descriptor still open somewhere must not keep the mount alive.
    if (m_mounted)
        ::umount2(m_path.c_str(), MNT_DETACH);
}

bool PrivateTmpfs::Allowed(std::string* why)
{
    TempDir probe;
    // The probe unmounts in fs's destructor before probe's folder is removed, because locals are
    // destroyed in reverse order.
    PrivateTmpfs fs(probe / "probe", "size=4k");
    if (!fs.mounted() && why)
        *why = fs.error();
    return fs.mounted();
}
