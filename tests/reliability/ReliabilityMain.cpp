#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <sys/stat.h>
#include <sched.h>
#include <sys/mount.h>

// The fault tests mount small tmpfs disks to fill them. They run in a mount
// namespace of their own: the mounts are invisible to the rest of the machine
// and to the other test processes running beside them, and they vanish with
// the process even when it crashes. This must happen while the process has a
// single thread. Where it is not allowed (no root), the tests that need a
// mount skip with the reason.
int main(int argc, char** argv)
{
    if (::unshare(CLONE_NEWNS) == 0) {
        // Without this, mounts under a shared "/" would propagate back out.
        ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr);
    }
    // Playback needs no sound card: SDL's silent driver runs on a real clock.
    ::setenv("SDL_AUDIODRIVER", "dummy", 0);
    // The cutter leaves its temporary copies behind by design. Give this run
    // a temporary folder of its own, shared and sticky like /tmp so that the
    // unprivileged runs can use it too, and remove it at the end.
    const char* parent = std::getenv("TMPDIR");
    std::string scratch = std::string(parent && *parent ? parent : "/tmp") + "/orvikta-reliability-XXXXXX";
    const bool ownTmp = ::mkdtemp(scratch.data()) != nullptr && ::chmod(scratch.c_str(), 01777) == 0;
    if (ownTmp)
        ::setenv("TMPDIR", scratch.c_str(), 1);
    ::testing::InitGoogleTest(&argc, argv);
    const int result = RUN_ALL_TESTS();
    if (ownTmp) {
        std::error_code ec;
        std::filesystem::remove_all(scratch, ec);
    }
    return result;
}
