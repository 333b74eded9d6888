// The split runner in-process: a stop asked for between tracks (as an
// interrupt asks) undoes the tracks written so far and the folder it made.

#include <gtest/gtest.h>

#include <filesystem>

#include "AlbumFixture.h"
#include "AlbumPlan.h"
#include "TestSupport.h"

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

}  // namespace
