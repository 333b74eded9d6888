#include <gtest/gtest.h>

#include <cstdlib>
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
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
