/*
 * Declares the command-line options that modes share, in named sets. Each set's declare function
 * adds its options, with their help text, to a CLI11 group and binds each one to its field in
 * Options. Most values are kept as plain strings or flags and are checked later by the run that
 * reads them. Fades are the exception: they are parsed the moment CLI11 hands them over. The
 * constants at the end pair each declare function with its set's name.
 */
#include "cli/OptionSets.h"

#include <CLI/CLI.hpp>

#include "cli/CommandLine.h"

namespace cli {
namespace {

// A fade is read as it is given, so that a wrong one is named on its own
// line rather than hidden in the usage.
void AddFade(CLI::App& group, const char* option, mp3::CutTime& into, const char* help)
{
    // add_option_function calls the lambda with the text as soon as the option is parsed, instead
    // of storing the string for later.
    group
        .add_option_function<std::string>(
            option,
            [option, &into](const std::string& text) {
                // ParseFadeSeconds writes into the captured CutTime; a reason it returns is thrown
                // as WrongValue, which ends the parse with that reason. Both option and into are
                // used after this function returns, so they must outlive parsing.
                if (const auto why = fade::ParseFadeSeconds(option, text, into))
                    throw WrongValue(*why);
            },
            help)
        ->type_name("SECONDS");
}

void DeclareExactCutOptions(CLI::App& group, Options& into)
{
    ExactCutOptions& o = into.exactCut;
    group.add_flag("--verify", o.verifyAll,
                   "with --exact: compare every sample, not only the first and\n"
                   "last frames");
    // Both fades land in the same FadeRequest, so the cut can check them together, as the help's
    // rule that together they fit in the cut needs.
    AddFade(group, "--fade-in", o.fades.fadeIn,
            "with --exact: fade in from silence over the cut's first\n"
            "SECONDS, without re-encoding: only the gains of the sound in\n"
            "the fade are lowered, in steps of 1.5 dB per granule (13 ms at\n"
            "44.1 kHz). The curve is equal dB per unit of time, from 60 dB\n"
            "below the source to its own level. The sound between the fades\n"
            "stays the source's, sample for sample. Each fade is 0 or at\n"
            "least 20 ms plus 1,664 samples (58 ms at 44.1 kHz), and\n"
            "together they fit in the cut");
    AddFade(group, "--fade-out", o.fades.fadeOut,
            "with --exact: fade out to silence over the cut's last SECONDS,\n"
            "as --fade-in fades in");
}

void DeclareSheetOptions(CLI::App& group, Options& into)
{
    SheetOptions& o = into.sheet;
    // Kept as given; nothing here checks that the file exists or is an MP3.
    group.add_option("--source", o.source, "the MP3 to split, instead of a one-FILE sheet's FILE")
        ->type_name("AUDIO");
    // The {n}, {title}, {artist} and {album} fields are not expanded here: the format is stored as
    // text for the split to fill in.
    group
        .add_option("--name", o.nameFormat,
                    "names the tracks by FORMAT, with {n} (the padded number),\n"
                    "{title}, {artist} and {album}; the default is\n"
                    "\"{n} - {title}\"")
        ->type_name("FORMAT");
}

void DeclareThreshold(CLI::App& group, Options& into)
{
    // A string because the value may be the word auto; the range in the help (above -120, at most
    // 0) is not checked at parse time.
    group
        .add_option("--threshold", into.pauses.threshold,
                    "the level (dBFS, such as -45.5; above -120, at most 0)\n"
                    "below which audio counts as quiet, or auto (the default):\n"
                    "the noise floor (the median level of the quietest\n"
                    "--min-silence of INPUT, digital silence left out) plus\n"
                    "6 dB, at most half-way to the level of its loudest tenth;\n"
                    "the level chosen is named on standard error")
        ->type_name("DB|auto");
}

void DeclarePauseLength(CLI::App& group, Options& into)
{
    // Kept as text like the other pause options, so the 0.05 to 3600 range is enforced only by the
    // mode that reads it.
    group.add_option("--min-silence", into.pauses.minSilence, "the shortest pause, 0.05 to 3600 (default 2)")
        ->type_name("SECONDS");
}

void DeclareParts(CLI::App& group, Options& into)
{
    // Only --split-silence takes this set, so its two options share one declare function.
    group
        .add_option("--min-track", into.pauses.minTrack,
                    "a shorter part joins its shorter neighbour, the shortest\n"
                    "first (default 0)")
        ->type_name("SECONDS");
    group
        .add_option("--lead-in", into.pauses.leadIn,
                    "puts each boundary this long (up to 60) before the end of\n"
                    "its pause, at most at its middle, so that each part starts\n"
                    "with that much quiet (default 0: the middle)")
        ->type_name("SECONDS");
}

void DeclareNearPause(CLI::App& group, Options& into)
{
    // No default is set here: a tenth of DURATION depends on each run's own duration, so the mode
    // works it out.
    group
        .add_option("--near-pause", into.pauses.nearPause,
                    "how far a boundary may move to a pause, under half of\n"
                    "DURATION (default: a tenth of DURATION)")
        ->type_name("SECONDS");
}

void DeclareDryRun(CLI::App& group, Options& into)
{
    // Only the flag is set here; printing the sheet and writing nothing are left to each split.
    group.add_flag("--dry-run", into.pauses.dryRun,
                   "prints the split's plan as a CUE sheet on standard output\n"
                   "(FILE, TRACK, TITLE, a \"REM START_SAMPLE\" line with each\n"
                   "track's exact first sample, INDEX 01 on CD frames) and\n"
                   "writes nothing. Saved beside INPUT and split with --cue, it\n"
                   "gives the same tracks (an edited INDEX 01 wins over its\n"
                   "START_SAMPLE). Example:\n"
                   "  orvikta-cut --split-silence --dry-run talk.mp3 parts >talk.cue");
}

void DeclareTrim(CLI::App& group, Options& into)
{
    group.add_flag("--trim-silence", into.pauses.trim,
                   "with --exact: the cut starts 0.2 s before the first and\n"
                   "ends 0.2 s after the last 10 ms of START..END at or above\n"
                   "the threshold; fades apply to the trimmed cut. Example:\n"
                   "  orvikta-cut --exact --trim-silence take.mp3 0 1:00 clip.mp3");
}

void DeclareLoudness(CLI::App& group, Options& into)
{
    // This flag is what makes RunInfo hand its whole run to LoudnessInfo.
    group.add_flag("--loudness", into.pauses.loudness,
                   "with --info: prints INPUT's integrated loudness (LUFS),\n"
                   "loudness range (LU), sample peak (dBFS) and true peak\n"
                   "(dBTP) as EBU R128 measures them (libebur128), the pause\n"
                   "threshold, and each pause as \"pause=START END\", one per\n"
                   "line. Example:\n"
                   "  orvikta-cut --info --loudness song.mp3");
}

void DeclareInPlaceOptions(CLI::App& group, Options& into)
{
    // Only the flag is set here; the modes that read it carry out the write, sync and rename
    // described in the help.
    group.add_flag("--in-place", into.inPlace.inPlace,
                   "whole files only: each FILE is written anew beside itself,\n"
                   "checked, synced and renamed over itself, keeping its\n"
                   "permissions and owner, so that a crash or a full disk leaves\n"
                   "the old file or the new one, whole. A batch stops at its\n"
                   "first failure and names the files already done. A symbolic\n"
                   "link, or a file named twice, is refused. Example:\n"
                   "  orvikta-cut --normalize --in-place *.mp3");
}

void DeclareGainOptions(CLI::App& group, Options& into)
{
    group.add_flag("--allow-clip", into.gain.allowClip,
                   "with --gain: keep the steps asked even where the decoded\n"
                   "peak would pass full scale");
}

void DeclareAlbumOptions(CLI::App& group, Options& into)
{
    group.add_flag("--album", into.album.album,
                   "the inputs are one album, measured together (their blocks\n"
                   "gated as one): one step count moves every track, so the\n"
                   "album keeps its own dynamics; album ReplayGain tags too.\n"
                   "The new files go into OUTDIR under the inputs' names");
}

void DeclareNormalizeOptions(CLI::App& group, Options& into)
{
    // Kept as text, so the ranges in the help (-70 to 0 for the target, -60 to 0 for the ceiling)
    // are not enforced at parse time.
    group
        .add_option("--target", into.normalize.target,
                    "the integrated loudness --normalize aims at, -70 to 0;\n"
                    "default -18 (ReplayGain 2.0's reference)")
        ->type_name("LUFS");
    group
        .add_option("--true-peak-limit", into.normalize.truePeakLimit,
                    "the highest true peak --normalize leaves, -60 to 0;\n"
                    "default -1")
        ->type_name("DB");
}

void DeclareTextOptions(CLI::App& group, Options& into)
{
    // The encoding name is stored as given; no name is checked here.
    group
        .add_option("--cue-encoding", into.text.encoding,
                    "reads the sheet or list in this encoding (an iconv name\n"
                    "such as GB18030, BIG5, CP932, EUC-KR, UTF-16LE)")
        ->type_name("NAME");
}

}  // namespace

// Each constant pairs a set's name with its declare function; the header lists which modes take
// each set.
const OptionSet kExactCutOptions{"exact cut", DeclareExactCutOptions};
const OptionSet kSheetOptions{"sheet", DeclareSheetOptions};
const OptionSet kTextOptions{"text", DeclareTextOptions};
const OptionSet kThresholdOptions{"threshold", DeclareThreshold};
const OptionSet kPauseLengthOptions{"pause length", DeclarePauseLength};
const OptionSet kPartOptions{"parts", DeclareParts};
const OptionSet kNearPauseOptions{"near pause", DeclareNearPause};
const OptionSet kDryRunOptions{"dry run", DeclareDryRun};
const OptionSet kTrimOptions{"trim", DeclareTrim};
const OptionSet kLoudnessOptions{"loudness", DeclareLoudness};
const OptionSet kInPlaceOptions{"in place", DeclareInPlaceOptions};
const OptionSet kGainOptions{"gain", DeclareGainOptions};
const OptionSet kAlbumOptions{"album", DeclareAlbumOptions};
const OptionSet kNormalizeOptions{"normalize", DeclareNormalizeOptions};

}  // namespace cli
