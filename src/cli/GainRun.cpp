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

const char kReplayGainHelp[] =
    "writes ReplayGain 2.0 tags (ID3v2 TXXX REPLAYGAIN_TRACK_GAIN and\n"
    "_PEAK, with --album _ALBUM_GAIN and _PEAK too; true peaks) into\n"
    "copies of the inputs in OUTDIR, replacing frames of those names\n"
    "in any case; the audio stays byte for byte. FILE... is INPUT...\n"
    "OUTDIR, or with --in-place the files to tag. Example:\n"
    "  orvikta-cut --replaygain --album *.mp3 tagged";

const char kUndoGainHelp[] =
    "takes back the gain changes recorded in the file's tag, exactly,\n"
    "clamped fields included; a file carrying the APEv2 record that\n"
    "older gain tools leave (MP3GAIN_UNDO) is undone as they do it.\n"
    "A file with no record, or whose audio changed since, is\n"
    "refused. FILE... is INPUT OUTPUT, or with --in-place the files\n"
    "to change. Example:\n"
    "  orvikta-cut --undo-gain quieter.mp3 original.mp3";

namespace {

enum class Kind { Gain, Normalize, ReplayGain, Undo };

// A number within [low, high], or the one-line reason.
std::optional<double> Number(std::string_view option, std::string_view text, double low, double high,
                             std::string& error)
{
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
    const std::size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

void PrintNotes(const std::string& file, const std::vector<std::string>& notes)
{
    for (const std::string& note : notes)
        Say(file + ": " + note);
}

// A file named twice (or by two names) would be changed twice.
bool NamedTwice(const std::vector<std::string>& files)
{
    struct Seen {
        dev_t dev;
        ino_t ino;
        const std::string* name;
    };
    std::vector<Seen> seen;
    for (const std::string& file : files) {
        struct stat st {};
        if (::stat(file.c_str(), &st) != 0)
            continue;  // its own run says why
        for (const Seen& s : seen) {
            if (s.dev == st.st_dev && s.ino == st.st_ino) {
                Say(file + " is named twice (as " + *s.name + "); nothing was changed");
                return true;
            }
        }
        seen.push_back({st.st_dev, st.st_ino, &file});
    }
    return false;
}

// The four modes share this: the values read as the mode and --in-place
// say, the songs measured first (an album's together), then each file in
// turn; a failure stops the batch, and what was done before it stays done.
int RunWholeFiles(Kind kind, const Call& call)
{
    const bool inPlace = call.options.inPlace.inPlace;
    const bool album = call.options.album.album;
    const bool toFolder = kind == Kind::ReplayGain || (kind == Kind::Normalize && album);
    const std::vector<std::string>& values = call.values;
    if (!inPlace && (toFolder ? values.size() < 2 : values.size() != 2)) {
        Say(toFolder ? "give the inputs and the folder for their new versions (INPUT... OUTDIR), or --in-place"
                     : "give INPUT and OUTPUT, or --in-place and the files to change");
        return 2;
    }

    std::string error;
    int steps = 0;
    double target = gain::kReferenceLufs, peakLimit = -1.0;
    if (kind == Kind::Gain) {
        const gain::ParsedDb db = gain::ParseGainDb(call.optionValue);
        error = db.error;
        steps = gain::StepsForDb(db.db);
    }
    const NormalizeOptions& n = call.options.normalize;
    if (error.empty() && !n.target.empty()) {
        if (const auto v = Number("--target", n.target, -70, 0, error))
            target = *v;
    }
    if (error.empty() && !n.truePeakLimit.empty()) {
        if (const auto v = Number("--true-peak-limit", n.truePeakLimit, -60, 0, error))
            peakLimit = *v;
    }
    if (!error.empty())
        return Refuse(error);

    std::vector<std::string> inputs = values;
    std::string outDir;
    if (inPlace) {
        if (NamedTwice(inputs))
            return 1;
    } else {
        inputs.pop_back();
        if (toFolder) {
            outDir = values.back();
            struct stat st {};
            if (::stat(outDir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
                return Refuse(outDir + " is not a folder");
        }
    }
    auto destination = [&](const std::string& input) {
        gain::Destination to;
        to.inPlace = inPlace;
        if (!inPlace)
            to.output = toFolder ? outDir + "/" + BaseName(input) : values.back();
        return to;
    };

    // Each song is opened once, and measured through that descriptor before
    // anything is written; an album's songs are all opened and measured
    // first, and gated together.
    const bool measures = kind == Kind::Normalize || kind == Kind::ReplayGain;
    std::vector<std::unique_ptr<gain::OpenedSource>> sources(inputs.size());
    std::vector<loudness::LoudnessMap> maps(inputs.size());
    auto prepare = [&](std::size_t i) {
        sources[i] = gain::OpenSource(inputs[i], inPlace, error);
        if (!sources[i])
            return false;
        if (!measures)
            return true;
        auto map = gain::MeasureSong(*sources[i], error);
        if (map)
            maps[i] = std::move(*map);
        return map.has_value();
    };
    if (album) {
        for (std::size_t i = 0; i < inputs.size(); ++i) {
            if (!prepare(i))
                return Refuse(error);
        }
    }
    std::optional<gain::MeasuredLoudness> albumFigures;
    gain::NormalizePlan albumPlan;
    if (album) {
        std::vector<const loudness::LoudnessMap*> songs;
        for (const auto& map : maps)
            songs.push_back(&map);
        albumFigures = gain::AlbumFigures(songs);
        if (kind == Kind::Normalize) {
            albumPlan = gain::PlanNormalize(*albumFigures, target, peakLimit);
            char line[200];
            std::snprintf(line, sizeof line, "album: measured %s; %+d steps (%+.2f dB) for every track%s",
                          Figures(*albumFigures).c_str(), albumPlan.steps, gain::DbForSteps(albumPlan.steps),
                          albumPlan.peakLimited ? " (fewer for the true peak limit)" : "");
            Say(line);
        }
    }

    std::vector<std::string> done;
    for (std::size_t i = 0; i < inputs.size(); ++i) {
        const std::string& input = inputs[i];
        const gain::Destination to = destination(input);
        std::vector<std::string> before;
        gain::ModeResult result;
        if (!album && !prepare(i)) {
            result.error = error;
        } else if (kind == Kind::Gain) {
            result = gain::ApplyGain(*sources[i], {to, steps, call.options.gain.allowClip});
        } else if (kind == Kind::Undo) {
            result = gain::UndoGain(*sources[i], {to});
        } else if (kind == Kind::ReplayGain) {
            result = gain::WriteReplayGain(*sources[i], {to, gain::FiguresOf(maps[i]), albumFigures});
        } else {
            const gain::MeasuredLoudness track = gain::FiguresOf(maps[i]);
            const gain::NormalizePlan plan = album ? albumPlan : gain::PlanNormalize(track, target, peakLimit);
            before.push_back("measured " + Figures(track));
            if (plan.peakLimited && !album) {
                char line[160];
                std::snprintf(line, sizeof line, "lowered from %+d steps to keep the true peak at or below %.1f dBTP",
                              plan.asked, peakLimit);
                before.emplace_back(line);
            }
            result = gain::ApplySteps(*sources[i], {to, plan.steps, track, albumFigures});
            if (result.ok)
                result.notes.push_back("now " + Figures(track, gain::DbForSteps(plan.steps)));
        }
        if (!result.ok) {
            Say(result.error);
            if (inputs.size() > 1) {
                std::string list;
                for (const std::string& path : done)
                    list += (list.empty() ? "" : ", ") + path;
                Say("stopped at " + input + "; " + (done.empty() ? "nothing was written" : "already written: " + list));
            }
            return 1;
        }
        PrintNotes(input, before);
        PrintNotes(input, result.notes);
        std::printf("%s\n", result.written.c_str());
        done.push_back(result.written);
        sources[i].reset();  // closed once done
    }
    return 0;
}

}  // namespace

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
