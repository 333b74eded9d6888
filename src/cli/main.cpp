// orvikta-cut: the window's save, for scripts and machines without a display,
// and the cuts and splits built on it. It opens no window, plays nothing, and
// does not load the sound system at all.

#include <csignal>
#include <string>
#include <vector>

#include "cli/CommandLine.h"
#include "cli/Modes.h"
#include "cli/Output.h"

namespace {

const cli::Value kInput{"INPUT"};
const cli::Value kOutput{"OUTPUT"};
const cli::Value kOutDir{"OUTDIR"};
const cli::Value kStart{"START", true};
const cli::Value kFiles{"FILE", false, true};
const cli::Value kEnd{"END", true};

// One row a mode, in the order of the usage and --help: the option that
// chooses it and what that takes, the values after the options, the option
// sets it takes, its help and its run. A new mode is a row here and a run
// in a file of its own (Modes.h); options that several modes take are a set
// (OptionSets.h) that each of their rows names.
const cli::Mode kModes[] = {
    {"", "", {kInput, kStart, kEnd, kOutput},
     {&cli::kExactCutOptions, &cli::kTrimOptions, &cli::kThresholdOptions, &cli::kGainOptions,
      &cli::kNormalizeOptions},
     cli::kSaveHelp, cli::RunSave},
    {"--proportional", "", {kInput, kStart, kEnd, kOutput}, {}, cli::kProportionalSaveHelp, cli::RunProportionalSave},
    {"--exact", "", {kInput, kStart, kEnd, kOutput},
     {&cli::kExactCutOptions, &cli::kTrimOptions, &cli::kThresholdOptions, &cli::kGainOptions,
      &cli::kNormalizeOptions},
     cli::kExactCutHelp, cli::RunExactCut},
    {"--cue", "SHEET", {kOutDir},
     {&cli::kSheetOptions, &cli::kTextOptions, &cli::kDryRunOptions, &cli::kGainOptions, &cli::kNormalizeOptions,
      &cli::kAlbumOptions},
     cli::kCueSplitHelp, cli::RunCueSplit},
    {"--split-at", "T1,T2,...", {kInput, kOutDir},
     {&cli::kDryRunOptions, &cli::kGainOptions, &cli::kNormalizeOptions, &cli::kAlbumOptions}, cli::kSplitAtHelp,
     cli::RunSplitAt},
    {"--split-silence", "", {kInput, kOutDir},
     {&cli::kThresholdOptions, &cli::kPauseLengthOptions, &cli::kPartOptions, &cli::kDryRunOptions,
      &cli::kGainOptions, &cli::kNormalizeOptions, &cli::kAlbumOptions},
     cli::kSilenceSplitHelp, cli::RunSilenceSplit},
    {"--split-every", "DURATION", {kInput, kOutDir},
     {&cli::kNearPauseOptions, &cli::kThresholdOptions, &cli::kDryRunOptions, &cli::kGainOptions,
      &cli::kNormalizeOptions, &cli::kAlbumOptions},
     cli::kEverySplitHelp, cli::RunEverySplit},
    {"--gain", "DB", {kFiles}, {&cli::kGainOptions, &cli::kInPlaceOptions}, cli::kGainHelp, cli::RunGain, true},
    {"--normalize", "", {kFiles}, {&cli::kNormalizeOptions, &cli::kAlbumOptions, &cli::kInPlaceOptions},
     cli::kNormalizeHelp, cli::RunNormalize, true},
    {"--replaygain", "", {kFiles}, {&cli::kAlbumOptions, &cli::kInPlaceOptions}, cli::kReplayGainHelp,
     cli::RunReplayGain},
    {"--undo-gain", "", {kFiles}, {&cli::kInPlaceOptions}, cli::kUndoGainHelp, cli::RunUndoGain},
    {"--split-chapters", "", {kInput, kOutDir},
     {&cli::kDryRunOptions, &cli::kGainOptions, &cli::kNormalizeOptions, &cli::kAlbumOptions}, cli::kSplitChaptersHelp,
     cli::RunSplitChapters},
    {"--set-chapters", "LIST", {kInput, kOutput}, {&cli::kTextOptions}, cli::kSetChaptersHelp, cli::RunSetChapters},
    {"--info", "", {kInput}, {&cli::kLoudnessOptions, &cli::kThresholdOptions, &cli::kPauseLengthOptions},
     cli::kInfoHelp, cli::RunInfo},
};

constexpr const char* kClosing =
    "On success the saved path is printed alone on standard output (exit 0).\n"
    "A refused or failed save prints its message on standard error (exit 1),\n"
    "as does a line that cannot be written to standard output (\"write error\").\n"
    "A wrong call prints this usage, or one line where only an option's value\n"
    "is wrong or the option belongs to another mode (exit 2).\n";

}  // namespace

int main(int argc, char** argv)
{
    // A closed pipe on standard output is then a write error, reported,
    // rather than a silent death.
    std::signal(SIGPIPE, SIG_IGN);
    const cli::Program program{ORVIKTA_VERSION, kModes, kClosing};
    return cli::CloseStdout(cli::Run(program, std::vector<std::string>(argv + 1, argv + argc)));
}
