#include "cli/AlbumOutput.h"

#include <cstdio>

#include "cli/Interrupts.h"
#include "cli/Output.h"
#include "cli/PauseModes.h"
#include "platform/Format.h"

namespace cli {

int WriteAlbum(const cue::AlbumPlan& plan, const std::string& outDir, bool dryRun)
{
    for (const std::string& note : plan.notes)
        Say(Printable(note));
    if (!plan.ok)
        return Refuse(Printable(plan.error));
    if (dryRun)
        return PrintPlan(plan);
    CatchInterrupts();
    split::SplitHooks hooks;
    hooks.stopRequested = [] { return Interrupted(); };
    hooks.trackDone = [](const split::TrackCut& track, std::size_t index, std::size_t count) {
        const int width = count >= 100 ? 3 : 2;
        std::fprintf(stderr, "%0*zu/%0*zu  %s  %s\n", width, index + 1, width, count,
                     platform::ClockText(track.endSample - track.startSample, track.sampleRate).c_str(),
                     Printable(track.title).c_str());
    };
    hooks.trackWarning = [](const split::TrackCut&, std::size_t index, const std::string& warning) {
        Say("warning: track " + std::to_string(index + 1) + ": " + warning);
    };
    const split::SplitResult result = split::WriteTracks(outDir, plan.tracks, hooks);
    if (!result.ok)
        return Refuse(Printable(result.error));
    Say(std::to_string(result.written.size()) + " tracks in " + outDir);
    for (const std::string& path : result.written)
        std::printf("%s\n", path.c_str());
    return 0;
}

}  // namespace cli
