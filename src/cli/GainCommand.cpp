/*
 * Parses and runs the whole-file loudness modes from raw arguments. IsGainCommand spots a mode
 * word before any "--", and Parse reads modes, options and files into GainArguments.
 * RunGainCommand then checks the numbers, decides where each new version goes, and measures the
 * songs for --normalize and --replaygain, gating an album's songs together. It then changes the
 * files one at a time. Messages go straight to standard error with the program's prefix, each
 * written path goes to standard output, and a failure stops the batch with status 1, listing what
 * was already written.
 */
#include "cli/GainCommand.h"

#include <cmath>
#include <cstdio>
#include <optional>
#include <string>

#include <sys/stat.h>

#include "gain/GainModes.h"
#include "gain/GainSteps.h"
#include "gain/SongLoudness.h"

namespace {

// The mode words IsGainCommand looks for; Parse tests the same four words by hand.
constexpr std::string_view kModes[] = {"--gain", "--undo-gain", "--normalize", "--replaygain"};

struct GainArguments {
    // The mode word itself, empty until one is read.
    std::string_view mode;
    // The raw text of --gain, --target and --true-peak-limit, each set at most once.
    std::optional<std::string_view> db, target, peakLimit;
    bool allowClip = false;
    bool inPlace = false;
    bool album = false;
    // Every positional argument: the inputs and also OUTPUT or OUTDIR.
    std::vector<std::string> files;
};

// nullopt for a wrong call.
std::optional<GainArguments> Parse(const std::vector<std::string_view>& args)
{
    GainArguments a;
    bool optionsEnded = false;
    for (std::size_t at = 0; at < args.size(); ++at) {
        const std::string_view arg = args[at];
        // After "--", a lone "-" and anything not starting with a dash are files. An empty
        // argument makes the call wrong.
        if (optionsEnded || arg.size() < 2 || arg[0] != '-') {
            if (arg.empty())
                return std::nullopt;
            a.files.emplace_back(arg);
            continue;
        }
        // The three options that take the next argument as their value. --gain is one of them and
        // also counts as a mode below.
        std::optional<std::string_view>* value = arg == "--gain"              ? &a.db
                                                 : arg == "--target"          ? &a.target
                                                 : arg == "--true-peak-limit" ? &a.peakLimit
                                                                              : nullptr;
        if (value) {
            // A missing value, or an option given twice, makes the call wrong.
            if (at + 1 >= args.size() || *value)
                return std::nullopt;
            *value = args[++at];
        }
        if (arg == "--") {
            optionsEnded = true;
        } else if (arg == "--gain" || arg == "--undo-gain" || arg == "--normalize" || arg == "--replaygain") {
            // A second mode word, e.g. "--gain 3 --normalize", makes the call wrong.
            if (!a.mode.empty())
                return std::nullopt;
            a.mode = arg;
        } else if (arg == "--allow-clip") {
            a.allowClip = true;
        } else if (arg == "--in-place") {
            a.inPlace = true;
        } else if (arg == "--album") {
            a.album = true;
        } else if (!value) {
            return std::nullopt;
        }
    }
    const bool normalize = a.mode == "--normalize";
    const bool toFolder = a.mode == "--replaygain" || (normalize && a.album);
    // Options must fit the mode: --allow-clip only with --gain, --album only with --normalize or
    // --replaygain, and --target and --true-peak-limit only with --normalize.
    if (a.mode.empty() || a.files.empty() || (a.allowClip && a.mode != "--gain") ||
        (a.album && !normalize && a.mode != "--replaygain") || ((a.target || a.peakLimit) && !normalize))
        return std::nullopt;
    // Without --in-place, folder modes need at least one input plus OUTDIR, and the others exactly
    // INPUT and OUTPUT. With --in-place, any number of files is taken.
    if (!a.inPlace && (toFolder ? a.files.size() < 2 : a.files.size() != 2))
        return std::nullopt;
    return a;
}

// A number within [low, high], or the one-line reason.
std::optional<double> Number(std::string_view option, std::string_view text, double low, double high,
                             std::string& error)
{
    // Sets `error` only on failure, so callers pass it empty. For --target with -70 and 0, the
    // example shown for unreadable text is -35.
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
    for (const std::string& note : notes)
        std::fprintf(stderr, "orvikta-cut: %s: %s\n", file.c_str(), note.c_str());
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
                std::fprintf(stderr, "orvikta-cut: %s is named twice (as %s); nothing was changed\n", file.c_str(),
                             s.name->c_str());
                return true;
            }
        }
        // The name points into `files`, which outlives `seen`.
        seen.push_back({st.st_dev, st.st_ino, &file});
    }
    return false;
}

}  // namespace

// Any of the four mode words before "--" makes this a gain command; words after "--" are file
// names.
bool IsGainCommand(const std::vector<std::string_view>& args)
{
    for (const std::string_view arg : args) {
        if (arg == "--")
            return false;
        for (const std::string_view mode : kModes) {
            if (arg == mode)
                return true;
        }
    }
    return false;
}

int RunGainCommand(const std::vector<std::string_view>& args, int (*usage)())
{
    const auto a = Parse(args);
    // A wrong call returns whatever `usage` returns.
    if (!a)
        return usage();
    std::string error;
    int steps = 0;
    double target = gain::kReferenceLufs, peakLimit = -1.0;
    // --gain's decibels become whole steps even when parsing failed; the error then stops the run
    // before the steps are used.
    if (a->db) {
        const gain::ParsedDb db = gain::ParseGainDb(*a->db);
        error = db.error;
        steps = gain::StepsForDb(db.db);
    }
    if (error.empty() && a->target) {
        if (const auto v = Number("--target", *a->target, -70, 0, error))
            target = *v;
    }
    if (error.empty() && a->peakLimit) {
        if (const auto v = Number("--true-peak-limit", *a->peakLimit, -60, 0, error))
            peakLimit = *v;
    }
    if (!error.empty()) {
        std::fprintf(stderr, "orvikta-cut: %s\n", error.c_str());
        return 1;
    }

    // What is read, and where each new version goes.
    const bool toFolder = a->mode == "--replaygain" || (a->mode == "--normalize" && a->album);
    std::vector<std::string> inputs = a->files;
    std::string outDir;
    if (!a->inPlace) {
        // pop_back drops the last file, OUTDIR for folder modes and OUTPUT otherwise, e.g. "in.mp3
        // out.mp3" leaves inputs {"in.mp3"}.
        outDir = toFolder ? inputs.back() : "";
        inputs.pop_back();
        struct stat st {};
        if (toFolder && (::stat(outDir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))) {
            std::fprintf(stderr, "orvikta-cut: %s is not a folder\n", outDir.c_str());
            return 1;
        }
    } else if (NamedTwice(inputs)) {
        return 1;
    }
    // Into a folder, a new version keeps its input's base name. Otherwise it goes to OUTPUT, which
    // is files[1].
    auto destination = [&](const std::string& input) {
        gain::Destination to;
        to.inPlace = a->inPlace;
        if (!a->inPlace)
            to.output = toFolder ? outDir + "/" + BaseName(input) : a->files[1];
        return to;
    };

    // Songs are measured before anything is written; an album's together.
    const bool measures = a->mode == "--normalize" || a->mode == "--replaygain";
    // Indexed like `inputs`, and filled only by the measuring modes.
    std::vector<loudness::LoudnessMap> maps;
    if (measures) {
        for (const std::string& input : inputs) {
            // Every song is measured before any file is written, so a song that cannot be measured
            // stops the run with nothing changed.
            auto map = gain::MeasureSong(input, error);
            if (!map) {
                std::fprintf(stderr, "orvikta-cut: %s\n", error.c_str());
                return 1;
            }
            maps.push_back(std::move(*map));
        }
    }
    std::optional<gain::MeasuredLoudness> album;
    gain::NormalizePlan albumPlan;
    // With --album, all the maps are gated together. --replaygain writes those album figures into
    // each file, and --normalize turns them into one plan for every track.
    if (a->album) {
        std::vector<const loudness::LoudnessMap*> songs;
        for (const auto& map : maps)
            songs.push_back(&map);
        album = gain::AlbumFigures(songs);
        if (a->mode == "--normalize") {
            albumPlan = gain::PlanNormalize(*album, target, peakLimit);
            std::fprintf(stderr, "orvikta-cut: album: measured %s; %+d steps (%+.2f dB) for every track%s\n",
                         Figures(*album).c_str(), albumPlan.steps, gain::DbForSteps(albumPlan.steps),
                         albumPlan.peakLimited ? " (fewer for the true peak limit)" : "");
        }
    }

    // Each file in turn; a failure stops the batch, and what was done
    // before it stays done.
    std::vector<std::string> done;
    // Files are changed in order. The loop returns at the first failure, and earlier outputs are
    // kept.
    for (std::size_t i = 0; i < inputs.size(); ++i) {
        const std::string& input = inputs[i];
        const gain::Destination to = destination(input);
        gain::ModeResult result;
        std::vector<std::string> before;
        if (a->mode == "--gain") {
            result = gain::ApplyGain({input, to, steps, a->allowClip});
        } else if (a->mode == "--undo-gain") {
            result = gain::UndoGain({input, to});
        } else if (a->mode == "--replaygain") {
            result = gain::WriteReplayGain({input, to, gain::FiguresOf(maps[i]), album});
        } else {
            const gain::MeasuredLoudness track = gain::FiguresOf(maps[i]);
            // With --album every track gets the album's plan; otherwise each track gets its own
            // plan from its own figures.
            const gain::NormalizePlan plan = a->album ? albumPlan : gain::PlanNormalize(track, target, peakLimit);
            before.push_back("measured " + Figures(track));
            // The album's limit note was printed with the album line, so only a track's own plan
            // adds one here.
            if (plan.peakLimited && !a->album) {
                char line[160];
                std::snprintf(line, sizeof line, "lowered from %+d steps to keep the true peak at or below %.1f dBTP",
                              plan.asked, peakLimit);
                before.emplace_back(line);
            }
            result = gain::ApplySteps({input, to, plan.steps, track, album});
            if (result.ok)
                result.notes.push_back("now " + Figures(track, gain::DbForSteps(plan.steps)));
        }
        if (!result.ok) {
            std::fprintf(stderr, "orvikta-cut: %s\n", result.error.c_str());
            // For a batch, the paths already written follow, e.g. "already written: a.mp3, b.mp3",
            // since nothing is taken back.
            if (inputs.size() > 1) {
                std::string list;
                for (const std::string& path : done)
                    list += (list.empty() ? "" : ", ") + path;
                std::fprintf(stderr, "orvikta-cut: stopped at %s; %s\n", input.c_str(),
                             done.empty() ? "nothing was written" : ("already written: " + list).c_str());
            }
            return 1;
        }
        // The notes made before the change come first, then the mode's own notes, then the written
        // path on standard output.
        PrintNotes(input, before);
        PrintNotes(input, result.notes);
        std::printf("%s\n", result.written.c_str());
        done.push_back(result.written);
    }
    return 0;
}
