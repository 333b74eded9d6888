// The split runner in-process: tracks are named only once all are written,
// so a stop asked for between tracks (as an interrupt asks), or a folder
// that turns read-only half-way, leaves no track and no folder it made.

#include <gtest/gtest.h>

#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>

#include "AlbumFixture.h"
#include "OutcomeText.h"
#include "cue/AlbumPlan.h"
#include "TestSupport.h"
#include "Unprivileged.h"

namespace fs = std::filesystem;

namespace {

TEST(CueRunner, StopAfterTwoTracksUndoesThemAndTheFolder)
{
    TempDir dir;
    const cue::AlbumPlan plan = cue::PlanSplitAt(Album("album").path, "1,2,3,4");
    ASSERT_TRUE(plan.tracks.Ok()) << plan.tracks.Error();
    for (const bool folderExists : {false, true}) {
        const std::string out = dir / (folderExists ? "existing" : "new");
        if (folderExists)
            fs::create_directory(out);
        int done = 0;
        split::SplitHooks hooks;
        hooks.trackDone = [&](const split::TrackCut&, std::size_t, std::size_t) {
            ++done;
            EXPECT_TRUE(FilesIn(out).empty()) << "a track was named before all were written";
        };
        hooks.stopRequested = [&] { return done == 2; };
        const split::SplitResult result = split::WriteTracks(out, *plan.tracks, hooks);
        EXPECT_FALSE(result.Ok());
        EXPECT_EQ(ErrorOf(result), "stopped; the 2 tracks already written were removed");
        EXPECT_TRUE(!result || result->empty());
        EXPECT_EQ(fs::exists(out), folderExists);
        if (folderExists) {
            EXPECT_TRUE(FilesIn(out).empty());
        }
    }
}

// More tracks than wait unnamed at once are named in batches: a stop after
// the first batch takes that batch back out too, and a whole run names all.
TEST(CueRunner, ManyTracksAreNamedInBatchesAndAStopTakesThemAllBack)
{
    TempDir dir;
    std::string at;
    for (int k = 1; k < 140; ++k)
        at += (at.empty() ? "" : ",") + std::to_string(k / 10) + "." + std::to_string(k % 10);
    const cue::AlbumPlan plan = cue::PlanSplitAt(Album("long", 44100, 14200).path, at);
    ASSERT_TRUE(plan.tracks.Ok()) << plan.tracks.Error();
    ASSERT_EQ(plan.tracks->size(), 140u);

    const std::string out = dir / "out";
    std::size_t done = 0;
    split::SplitHooks hooks;
    hooks.trackDone = [&](const split::TrackCut&, std::size_t, std::size_t) { ++done; };
    hooks.stopRequested = [&] { return done == 135; };
    split::SplitResult result = split::WriteTracks(out, *plan.tracks, hooks);
    EXPECT_EQ(ErrorOf(result), "stopped; the 135 tracks already written were removed");
    EXPECT_FALSE(fs::exists(out));

    result = split::WriteTracks(out, *plan.tracks);
    ASSERT_TRUE(result.Ok()) << result.Error();
    EXPECT_EQ(result->size(), 140u);
    EXPECT_EQ(FilesIn(out).size(), 140u);
}

// A folder that turns read-only half-way takes no third track; the two
// written before it were never named, so none is left behind in a folder
// the split can no longer clean.
TEST(CueRunner, FolderTurnedReadOnlyAfterTwoTracksKeepsNothing)
{
    if (!CanSwitchUser())
        GTEST_SKIP() << "needs root to run the split as another user";
    TempDir dir;
    ::chmod(dir.path().c_str(), 0755);
    // A copy the user can reach: the build tree may lie where it cannot enter.
    const std::string source = CopyForAnyUser(Album("album").path, dir.path());
    ASSERT_EQ(RunCommand(AsUserPrefix(kNobody) + "test -r " + ShellQuote(source)), 0) << "the user cannot read " << source;
    const cue::AlbumPlan plan = cue::PlanSplitAt(source, "1,2,3,4");
    ASSERT_TRUE(plan.tracks.Ok()) << plan.tracks.Error();
    const std::string out = dir / "out";
    fs::create_directory(out);
    ASSERT_EQ(::chown(out.c_str(), kNobody, kNobody), 0);

    const ChildOutcome outcome = RunInChildAs(kNobody, [&] {
        split::SplitHooks hooks;
        hooks.trackDone = [&](const split::TrackCut&, std::size_t index, std::size_t) {
            if (index == 1)
                ::chmod(out.c_str(), 0555);
        };
        return ErrorOf(split::WriteTracks(out, *plan.tracks, hooks));
    });
    EXPECT_EQ(outcome.status, 0);
    EXPECT_NE(outcome.output.find("track 3: "), std::string::npos) << outcome.output;
    EXPECT_NE(outcome.output.find("no permission to write"), std::string::npos) << outcome.output;
    EXPECT_NE(outcome.output.find("; the 2 tracks already written were removed"), std::string::npos) << outcome.output;
    EXPECT_TRUE(FilesIn(out).empty());
}

}  // namespace
