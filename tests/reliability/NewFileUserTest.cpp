// An ordinary user gives an unnamed file its name: the link through
// /proc/self/fd needs no privilege, unlike a link by descriptor. The tests
// otherwise run as root, which would hide a refusal.

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/NewFile.h"
#include "TestSupport.h"
#include "Unprivileged.h"

using namespace platform;

namespace {

TEST(NewFileAsUser, AnOrdinaryUserCommitsAndIsRefusedAnExistingName)
{
    if (!CanSwitchUser())
        GTEST_SKIP() << "needs root to run as an ordinary user";
    TempDir dir;
    // Others need search permission (0755) on the temporary folder to reach the user's folder
    // inside it.
    ASSERT_EQ(::chmod(dir.path().c_str(), 0755), 0);
    const std::string folder = dir / "user";
    ASSERT_EQ(::mkdir(folder.c_str(), 0755), 0);
    // The child may create names here because kNobody owns the folder; taken.mp3 is written
    // afterwards by this process.
    ASSERT_EQ(::chown(folder.c_str(), kNobody, kNobody), 0);
    WriteBytes(folder + "/taken.mp3", std::string("kept"));

    // The lambda runs as kNobody. Each failing step returns a message naming that step instead of
    // "ok", so the check on child.output shows where it stopped.
    const ChildOutcome child = RunInChildAs(kNobody, [&] {
        std::string report;
        NewFile file;
        int err = 0;
        if (!file.Open(folder + "/cut.mp3", err))
            return "open: " + std::string(std::strerror(err));
        if (::write(file.Fd(), "cut", 3) != 3)
            return std::string("write failed");
        if (!file.Commit(err))
            return "commit: " + std::string(std::strerror(err));
        NewFile taken;
        // Success, or any error other than EEXIST, counts as a failure.
        if (taken.Open(folder + "/taken.mp3", err) || err != EEXIST)
            return std::string("an existing name was not refused");
        return std::string("ok");
    });
    EXPECT_EQ(child.status, 0);
    EXPECT_EQ(child.output, "ok");
    struct stat st;
    ASSERT_EQ(::stat((folder + "/cut.mp3").c_str(), &st), 0);
    // The committed file must belong to the ordinary user who made it.
    EXPECT_EQ(st.st_uid, kNobody);
    const std::vector<unsigned char> cut = ReadBytes(folder + "/cut.mp3");
    EXPECT_EQ(std::string(cut.begin(), cut.end()), "cut");
    // The refused open must leave taken.mp3 with its original bytes.
    const std::vector<unsigned char> kept = ReadBytes(folder + "/taken.mp3");
    EXPECT_EQ(std::string(kept.begin(), kept.end()), "kept");
}

}  // namespace
