/*
 * Runs the four whole-file modes, --gain, --normalize, --replaygain and --undo-gain, from an
 * already parsed Call. Each entry point passes its Kind to RunWholeFiles, which builds a Batch
 * with ReadBatch and, with --album, opens and measures all the songs together first. It then
 * changes each file in turn through Change. Prepare opens a file once and, for the measuring
 * modes, measures it through that same descriptor, and Batch keeps the open sources and maps
 * indexed like the inputs. A failure stops the batch and names what was already written, and each
 * written path goes to standard output.
 */
#include <cmath>
#include <memory>
#include <cstdio>
#include <optional>
#include <string>

#include <sys/stat.h>

#include "cli/Modes.h"
#include "cli/Output.h"
#include "gain/GainModes.h"
#include "gain/GainSteps.h"
#include "gain/SongLoudness.h"

namespace cli {

// The usage text of --gain; its decibels become steps through gain::StepsForDb in ReadBatch.
const char kGainHelp[] =
    "changes the level of the whole of each file by DB decibels\n"
    "without re-encoding: every granule's global_gain (1.505 dB a\n"
    "step) moves by DB / 1.505 steps, rounded, and nothing else in the\n"
    "audio changes but the frames' CRCs and the LAME tag. A field that\n"
    "would pass 0 or 255 is clamped and counted. DB is a decimal\n"
    "within +-60. The steps are lowered, with a note, to the most that\n"
    "keep the decoded peak at or below full scale. The new file\n"
    "records the change in its ID3v2 tag, and its ReplayGain tags are\n"
    "moved to hold for the new level. FILE... is INPUT OUTPUT, or with\n"
    "--in-place the files to change. Example:\n"
    "  orvikta-cut --gain -3 loud.mp3 quieter.mp3";

// The usage text of --normalize; the plan per track or per album is made in Change and
// MeasureAlbum.
const char kNormalizeHelp[] =
    "measures each file (EBU R128, the loudness map) and applies the\n"
    "whole steps nearest to --target, as --gain does, fewer where its\n"
    "true peak would pass --true-peak-limit; prints the measured,\n"
    "applied and resulting figures, and writes ReplayGain tags true\n"
    "for the new level. FILE... is INPUT OUTPUT, with --album\n"
    "INPUT... OUTDIR, or with --in-place the files to change.\n"
    "Examples:\n"
    "  orvikta-cut --normalize --target -16 talk.mp3 talk-16.mp3\n"
    "  orvikta-cut --normalize --album 01.mp3 02.mp3 03.mp3 out";

// The usage text of --replaygain, which always writes into OUTDIR unless --in-place is given.
const char kReplayGainHelp[] =
    "writes ReplayGain 2.0 tags (ID3v2 TXXX REPLAYGAIN_TRACK_GAIN and\n"
    "_PEAK, with --album _ALBUM_GAIN and _PEAK too; true peaks) into\n"
    "copies of the inputs in OUTDIR, replacing frames of those names\n"
    "in any case; the audio stays byte for byte. FILE... is INPUT...\n"
    "OUTDIR, or with --in-place the files to tag. Example:\n"
    "  orvikta-cut --replaygain --album *.mp3 tagged";

// The usage text of --undo-gain, which needs no measuring in Prepare.
const char kUndoGainHelp[] =
    "takes back the gain changes recorded in the file's tag, exactly,\n"
    "clamped fields included; a file carrying the APEv2 record that\n"
    "older gain tools leave (MP3GAIN_UNDO) is undone as they do it.\n"
    "A file with no record, or whose audio changed since, is\n"
    "refused. FILE... is INPUT OUTPUT, or with --in-place the files\n"
    "to change. Example:\n"
    "  orvikta-cut --undo-gain quieter.mp3 original.mp3";

namespace {

// The Kind decides whether Prepare measures, whether the new versions go into a folder, and which
// gain call Change makes.
enum class Kind { Gain, Normalize, ReplayGain, Undo };

// A number within [low, high], or the one-line reason.
std::optional<double> Number(std::string_view option, std::string_view text, double low, double high,
                             std::string& error)
{
    // Sets `error` only on failure, so callers pass it empty, e.g. --target "5" reads: --target 5
    // is outside -70 to 0.
    const auto value = gain::ParseDecimal(text);
    char line[200];
    if (!value) {
        std::snprintf(line, sizeof line, "%s takes a number, such as %g (not \"%s\")", std::string(option).c_str(),
                      (low + high) / 2, std::string(text).c_str());
        error = line;
    } else if (*value < low || *value > high) {
        std::snprintf(line, sizeof line, "%s %s is outside %g to %g", std::string(option).c_str(),
                      std::string(text).c_str(), low, high);
        error = line;
    }
    return error.empty() ? value : std::nullopt;
}

std::string Figures(const gain::MeasuredLoudness& m, double db = 0)
{
    char text[96];
    std::snprintf(text, sizeof text, "%.2f LUFS, true peak %+.1f dBTP", m.lufs + db,
                  20 * std::log10(m.truePeak) + db);
    return text;
}

std::string BaseName(const std::string& path)
{
    // Only '/' counts as a separator, so a path without one is its own base name.
    const std::size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

void PrintNotes(const std::string& file, const std::vector<std::string>& notes)
{
    // One line per note, each prefixed with the file it concerns.
    for (const std::string& note : notes)
        Say(file + ": " + note);
}

// A file named twice (or by two names) would be changed twice.
bool NamedTwice(const std::vector<std::string>& files)
{
    // Files are compared by device and inode, so two paths to one file count as the same file.
    struct Seen {
        dev_t dev;
        ino_t ino;
        const std::string* name;
    };
    std::vector<Seen> seen;
    for (const std::string& file : files) {
        struct stat st {};
        // A file that cannot be stat'ed is left out of the comparison here.
        if (::stat(file.c_str(), &st) != 0)
            continue;  // its own run says why
        for (const Seen& s : seen) {
            if (s.dev == st.st_dev && s.ino == st.st_ino) {
                Say(file + " is named twice (as " + *s.name + "); nothing was changed");
                return true;
            }
        }
        // The name points into `files`, which outlives `seen`.
        seen.push_back({st.st_dev, st.st_ino, &file});
    }
    return false;
}

// The files of one run of a whole-file mode and what is done to them.
struct Batch {
    Kind kind = Kind::Gain;
    bool inPlace = false;
    bool album = false;
    bool toFolder = false;  // the new versions go into OUTDIR
    bool allowClip = false;
    // Set only for Kind::Gain; every file gets the same steps.
    int steps = 0;  // --gain's
    // Used only by Normalize's plans, with --target replacing it when given.
    double target = gain::kReferenceLufs;
    // Used only by Normalize's plans, with --true-peak-limit replacing it when given.
    double peakLimit = -1.0;
    std::vector<std::string> inputs;
    std::string output;  // INPUT OUTPUT's, or OUTDIR
    // One slot per input, filled by Prepare and reset once that file is written.
    std::vector<std::unique_ptr<gain::OpenedSource>> sources;
    // One slot per input, filled only for Normalize and ReplayGain.
    std::vector<loudness::LoudnessMap> maps;
    // Set only with --album, once every song has been measured.
    std::optional<gain::MeasuredLoudness> albumFigures;
    gain::NormalizePlan albumPlan;
};

// The values read as the mode and --in-place say, and the levels asked for:
// 0, or the exit status of a call that cannot run.
int ReadBatch(Kind kind, const Call& call, Batch& batch)
{
    batch.kind = kind;
    batch.inPlace = call.options.inPlace.inPlace;
    batch.album = call.options.album.album;
    batch.allowClip = call.options.gain.allowClip;
    batch.toFolder = kind == Kind::ReplayGain || (kind == Kind::Normalize && batch.album);
    const std::vector<std::string>& values = call.values;
    // A wrong call returns 2, not the status a refusal gives.
    if (!batch.inPlace && (batch.toFolder ? values.size() < 2 : values.size() != 2)) {
        Say(batch.toFolder ? "give the inputs and the folder for their new versions (INPUT... OUTDIR), or --in-place"
                           : "give INPUT and OUTPUT, or --in-place and the files to change");
        return 2;
    }
    std::string error;
    if (kind == Kind::Gain) {
        const gain::ParsedDb db = gain::ParseGainDb(call.optionValue);
        error = db.error;
        batch.steps = gain::StepsForDb(db.db);
    }
    const NormalizeOptions& n = call.options.normalize;
    // --target and --true-peak-limit are read for every kind, but only Normalize's plans use them.
    if (error.empty() && !n.target.empty()) {
        if (const auto v = Number("--target", n.target, -70, 0, error))
            batch.target = *v;
    }
    if (error.empty() && !n.truePeakLimit.empty()) {
        if (const auto v = Number("--true-peak-limit", n.truePeakLimit, -60, 0, error))
            batch.peakLimit = *v;
    }
    if (!error.empty())
        return Refuse(error);

    batch.inputs = values;
    // In place every value is an input: status 1 when one file is named twice, 0 otherwise.
    if (batch.inPlace)
        return NamedTwice(batch.inputs) ? 1 : 0;
    // Otherwise the last value is OUTPUT or OUTDIR, and the rest are the inputs.
    batch.output = values.back();
    batch.inputs.pop_back();
    struct stat st {};
    // For folder modes, OUTDIR must already exist as a folder before anything is opened.
    if (batch.toFolder && (::stat(batch.output.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)))
        return Refuse(batch.output + " is not a folder");
    return 0;
}

gain::Destination DestinationOf(const Batch& batch, const std::string& input)
{
    gain::Destination to;
    to.inPlace = batch.inPlace;
    // Into a folder, a new version keeps its input's base name; otherwise it goes to OUTPUT.
    if (!batch.inPlace)
        to.output = batch.toFolder ? batch.output + "/" + BaseName(input) : batch.output;
    return to;
}

// Each song is opened once, and measured through that descriptor before
// anything is written.
bool Prepare(Batch& batch, std::size_t i, std::string& error)
{
    // --in-place is passed along with the path, so the opening can suit a file that will be
    // changed where it is.
    batch.sources[i] = gain::OpenSource(batch.inputs[i], batch.inPlace, error);
    if (!batch.sources[i])
        return false;
    // Gain and Undo need no measuring; opening is enough.
    if (batch.kind != Kind::Normalize && batch.kind != Kind::ReplayGain)
        return true;
    auto map = gain::MeasureSong(*batch.sources[i], error);
    if (map)
        batch.maps[i] = std::move(*map);
    return map.has_value();
}

// An album's songs are all opened and measured first, and gated together.
bool MeasureAlbum(Batch& batch, std::string& error)
{
    // These pointers into batch.maps stay valid because RunWholeFiles sized the maps before this
    // runs.
    std::vector<const loudness::LoudnessMap*> songs;
    for (std::size_t i = 0; i < batch.inputs.size(); ++i) {
        // Any song that fails to open or measure stops the album before anything is written.
        if (!Prepare(batch, i, error))
            return false;
        songs.push_back(&batch.maps[i]);
    }
    // The album figures come from all the songs gated together, and every file's call in Change
    // receives them.
    batch.albumFigures = gain::AlbumFigures(songs);
    if (batch.kind == Kind::Normalize) {
        batch.albumPlan = gain::PlanNormalize(*batch.albumFigures, batch.target, batch.peakLimit);
        char line[200];
        std::snprintf(line, sizeof line, "album: measured %s; %+d steps (%+.2f dB) for every track%s",
                      Figures(*batch.albumFigures).c_str(), batch.albumPlan.steps,
                      gain::DbForSteps(batch.albumPlan.steps),
                      batch.albumPlan.peakLimited ? " (fewer for the true peak limit)" : "");
        Say(line);
    }
    return true;
}

// The new version of the i-th file; what is said before it, in `before`.
gain::ModeResult Change(Batch& batch, std::size_t i, std::vector<std::string>& before)
{
    const gain::Destination to = DestinationOf(batch, batch.inputs[i]);
    gain::ModeResult result;
    // With --album every file was prepared in MeasureAlbum. Otherwise each file is opened, and
    // measured if its kind needs it, just before it is changed.
    if (!batch.album && !Prepare(batch, i, result.error))
        return result;
    gain::OpenedSource& source = *batch.sources[i];
    switch (batch.kind) {
    case Kind::Gain:
        return gain::ApplyGain(source, {to, batch.steps, batch.allowClip});
    case Kind::Undo:
        return gain::UndoGain(source, {to});
    case Kind::ReplayGain:
        return gain::WriteReplayGain(source, {to, gain::FiguresOf(batch.maps[i]), batch.albumFigures});
    case Kind::Normalize:
        // Normalize goes on below, where the notes made before the change are built.
        break;
    }
    const gain::MeasuredLoudness track = gain::FiguresOf(batch.maps[i]);
    // With --album every track takes the one album plan; otherwise each track is planned from its
    // own figures.
    const gain::NormalizePlan plan =
        batch.album ? batch.albumPlan : gain::PlanNormalize(track, batch.target, batch.peakLimit);
    before.push_back("measured " + Figures(track));
    // The album's limit note was said with the album line, so only a track's own plan adds one
    // here.
    if (plan.peakLimited && !batch.album) {
        char line[160];
        std::snprintf(line, sizeof line, "lowered from %+d steps to keep the true peak at or below %.1f dBTP",
                      plan.asked, batch.peakLimit);
        before.emplace_back(line);
    }
    // albumFigures is empty without --album.
    result = gain::ApplySteps(source, {to, plan.steps, track, batch.albumFigures});
    if (result.ok)
        result.notes.push_back("now " + Figures(track, gain::DbForSteps(plan.steps)));
    return result;
}

// The four modes share this: the values read, the songs measured first (an
// album's together), then each file in turn; a failure stops the batch, and
// what was done before it stays done.
int RunWholeFiles(Kind kind, const Call& call)
{
    Batch batch;
    if (const int status = ReadBatch(kind, call, batch))
        return status;
    // Both vectors are sized up front, so Prepare fills them by index and MeasureAlbum's pointers
    // into `maps` never move.
    batch.sources.resize(batch.inputs.size());
    batch.maps.resize(batch.inputs.size());
    if (std::string error; batch.album && !MeasureAlbum(batch, error))
        return Refuse(error);

    std::vector<std::string> done;
    // Files are changed in order. The loop returns at the first failure, and earlier outputs are
    // kept.
    for (std::size_t i = 0; i < batch.inputs.size(); ++i) {
        const std::string& input = batch.inputs[i];
        std::vector<std::string> before;
        const gain::ModeResult result = Change(batch, i, before);
        if (!result.ok) {
            Say(result.error);
            if (batch.inputs.size() > 1) {
                std::string list;
                for (const std::string& path : done)
                    list += (list.empty() ? "" : ", ") + path;
                // For a batch, the paths already written follow, e.g. "already written: a.mp3,
                // b.mp3", since nothing is taken back.
                Say("stopped at " + input + "; " + (done.empty() ? "nothing was written" : "already written: " + list));
            }
            return 1;
        }
        // The notes made before the change come first, then the mode's own notes, then the written
        // path on standard output.
        PrintNotes(input, before);
        PrintNotes(input, result.notes);
        std::printf("%s\n", result.written.c_str());
        done.push_back(result.written);
        batch.sources[i].reset();  // closed once done
    }
    return 0;
}

}  // namespace

// Each of these four entry points runs the shared batch with its own Kind.
int RunGain(const Call& call)
{
    return RunWholeFiles(Kind::Gain, call);
}

int RunNormalize(const Call& call)
{
    return RunWholeFiles(Kind::Normalize, call);
}

int RunReplayGain(const Call& call)
{
    return RunWholeFiles(Kind::ReplayGain, call);
}

int RunUndoGain(const Call& call)
{
    return RunWholeFiles(Kind::Undo, call);
}

}  // namespace cli
