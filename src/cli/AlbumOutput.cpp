/*
 * Prints a planned album split, or writes it and reports each track and the written paths. When
 * the call joins a level change, JoinLevels first opens each source, measures all tracks as one
 * set of parts, and gives each track its own editor by index. Interrupt handling starts before
 * writing, so the stop hook sees signals during the split.
 */
#include "cli/AlbumOutput.h"

#include <cstdio>
#include <optional>

#include "cli/CutLevel.h"
#include "cli/Interrupts.h"
#include "cli/Output.h"
#include "cli/PauseModes.h"
#include "platform/Format.h"

namespace cli {

namespace {

// Gives every track of `plan` the level change `call` joins to the split
// (--gain, --normalize), its source opened once for the measuring and the
// cuts. false when refused (its line said).
bool JoinLevels(cue::AlbumPlan& plan, const Call& call, std::optional<CutLevels>& levels)
{
    if (call.joinedOption.empty())
        return true;
    std::vector<split::TrackCut>& tracks = *plan.tracks;
    std::vector<CutPart> parts;
    // Tracks that share a source path share one opened source, so each file is opened only once.
    for (split::TrackCut& track : tracks) {
        for (const split::TrackCut& other : tracks) {
            if (!track.opened && other.opened && other.source == track.source)
                track.opened = other.opened;
        }
        if (!track.opened) {
            mp3::ExactCutResult failure;
            track.opened = mp3::ExactSource::Open(track.source, failure);
            if (!track.opened) {
                Refuse(failure.message);
                return false;
            }
        }
        // Parts are added in the same order as the tracks, so part i belongs to track i when the
        // editors are handed out.
        parts.push_back({track.opened.get(), track.startSample, track.endSample});
    }
    levels = PlanCutLevels(call, parts);
    if (!levels)
        return false;
    for (std::size_t i = 0; i < tracks.size(); ++i)
        tracks[i].editor = LevelEditor(*levels, i, {}, false);
    return true;
}

}  // namespace

int WriteAlbum(const cue::AlbumPlan& given, const std::string& outDir, const Call& call, bool dryRun)
{
    for (const std::string& note : given.notes)
        Say(Printable(note));
    if (!given.tracks)
        return Refuse(Printable(given.tracks.Error()));
    if (dryRun)
        return PrintPlan(given);
    // `given` is const, so the copy is the plan that JoinLevels fills with opened sources and
    // editors.
    cue::AlbumPlan plan = given;
    std::optional<CutLevels> levels;
    if (!JoinLevels(plan, call, levels))
        return 1;
    CatchInterrupts();
    split::SplitHooks hooks;
    hooks.stopRequested = [] { return Interrupted(); };
    hooks.trackDone = [](const split::TrackCut& track, std::size_t index, std::size_t count) {
        // The numbers are padded to 3 digits from 100 tracks on, for example "007/120", and to 2
        // below that.
        const int width = count >= 100 ? 3 : 2;
        std::fprintf(stderr, "%0*zu/%0*zu  %s  %s\n", width, index + 1, width, count,
                     platform::ClockText(track.endSample - track.startSample, track.sampleRate).c_str(),
                     Printable(track.title).c_str());
    };
    hooks.trackWarning = [](const split::TrackCut&, std::size_t index, const std::string& warning) {
        Say("warning: track " + std::to_string(index + 1) + ": " + warning);
    };
    const split::SplitResult written = split::WriteTracks(outDir, *plan.tracks, hooks);
    if (!written)
        return Refuse(Printable(written.Error()));
    // The measured levels are reported only after every track has been written.
    if (levels)
        SayLevels(*levels);
    Say(std::to_string(written->size()) + " tracks in " + outDir);
    for (const std::string& path : *written)
        std::printf("%s\n", path.c_str());
    return 0;
}

}  // namespace cli
