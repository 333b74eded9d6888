// The split runner in-process: a stop asked for between tracks (as an
// interrupt asks) undoes the tracks written so far and the folder it made.

#include <gtest/gtest.h>

#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>

#include "AlbumFixture.h"
#include "AlbumPlan.h"
#include "TestSupport.h"
#include "Unprivileged.h"

namespace fs = std::filesystem;

namespace {

TEST(CueRunner, StopAfterTwoTracksUndoesThemAndTheFolder)
{
    TempDir dir;
    const cue::AlbumPlan plan = cue::PlanSplitAt(Album("album").path, "1,2,3,4");
    ASSERT_TRUE(plan.ok) << plan.error;
    for (const bool folderExists : {false, true}) {
        const std::string out = dir / (folderExists ? "existing" : "new");
        if (folderExists)
            fs::create_directory(out);
        int done = 0;
        cue::SplitHooks hooks;
        hooks.trackDone = [&](const cue::TrackCut&, std::size_t, std::size_t) {
            ++done;
            EXPECT_EQ(FilesIn(out).size(), static_cast<std::size_t>(done));
        };
        hooks.stopRequested = [&] { return done == 2; };
        const cue::SplitResult result = cue::WriteTracks(out, plan.tracks, hooks);
        EXPECT_FALSE(result.ok);
        EXPECT_EQ(result.error, "stopped; the 2 tracks already written were removed");
        EXPECT_TRUE(result.written.empty());
        EXPECT_EQ(fs::exists(out), folderExists);
        if (folderExists) {
            EXPECT_TRUE(FilesIn(out).empty());
        }
    }
}

// A folder that turns read-only half-way cannot have the tracks taken out of
// it again either: the split says so, naming how many stayed, rather than
// claiming to have removed them.
TEST(CueRunner, FolderTurnedReadOnlyAfterTwoTracksIsReportedAsItIs)
{
    if (!CanSwitchUser())
        GTEST_SKIP() << "needs root to run the split as another user";
    TempDir dir;
    ::chmod(dir.path().c_str(), 0755);
    // A copy the user can reach: the build tree may lie where it cannot enter.
    const std::string source = CopyForAnyUser(Album("album").path, dir.path());
    ASSERT_EQ(RunCommand(AsUserPrefix(kNobody) + "test -r " + ShellQuote(source)), 0) << "the user cannot read " << source;
    const cue::AlbumPlan plan = cue::PlanSplitAt(source, "1,2,3,4");
    ASSERT_TRUE(plan.ok) << plan.error;
    const std::string out = dir / "out";
    fs::create_directory(out);
    ASSERT_EQ(::chown(out.c_str(), kNobody, kNobody), 0);

    const ChildOutcome outcome = RunInChildAs(kNobody, [&] {
        cue::SplitHooks hooks;
        hooks.trackDone = [&](const cue::TrackCut&, std::size_t index, std::size_t) {
            if (index == 1)
                ::chmod(out.c_str(), 0555);
        };
        return cue::WriteTracks(out, plan.tracks, hooks).error;
    });
    EXPECT_EQ(outcome.status, 0);
    EXPECT_NE(outcome.output.find("track 3: "), std::string::npos) << outcome.output;
    EXPECT_NE(outcome.output.find("; 2 tracks already written could not be removed (Permission denied)"),
              std::string::npos)
        << outcome.output;
    EXPECT_EQ(FilesIn(out).size(), 2u);
}

}  // namespace
