#pragma once

#include <string>

// A small tmpfs mounted at a folder of the test's own: a disk that fills up
// after a known number of bytes or files. Needs root (CAP_SYS_ADMIN); when
// mounting is not allowed, mounted() is false and error() says why, so the
// test can skip with that reason.
//
// The reliability tests run in a mount namespace of their own (see
// ReliabilityMain.cpp), so a test that crashes leaves no mount behind on the
// machine; the destructor still unmounts for the next case.
class PrivateTmpfs {
public:
    // `options` as for `mount -o`, e.g. "size=64k" or "size=1m,nr_inodes=1".
    // The folder is created when missing.
    PrivateTmpfs(std::string path, const std::string& options, bool readOnly = false);
    ~PrivateTmpfs();
    PrivateTmpfs(const PrivateTmpfs&) = delete;
    PrivateTmpfs& operator=(const PrivateTmpfs&) = delete;

    bool mounted() const { return m_mounted; }
    const std::string& error() const { return m_error; }
    const std::string& path() const { return m_path; }

    // Whether this process may mount at all; the reason when it may not.
    static bool Allowed(std::string* why);

private:
    std::string m_path;
    std::string m_error;
    bool m_mounted = false;
};
