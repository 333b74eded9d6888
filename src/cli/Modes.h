#pragma once

#include <string>

#include "cli/CommandLine.h"
#include "mp3/CutTime.h"

namespace cli {

// Each mode's run, and what --help says of it, in a file of its own;
// main.cpp lists them in its table of modes.

// SaveRun.cpp: the window's save (the exact cut, or the proportional bytes
// where the file is why it cannot be made), and the proportional bytes alone.
int RunSave(const Call& call);
int RunProportionalSave(const Call& call);
extern const char kSaveHelp[];
extern const char kProportionalSaveHelp[];

// ExactCutRun.cpp; CutExactly also makes the plain cut that an option of
// the exact cut shapes (a fade, a trim, a level), OUTPUT as the run names it.
int RunExactCut(const Call& call);
int CutExactly(const Call& call, const mp3::CutTime& start, const mp3::CutTime& end, const std::string& output);
extern const char kExactCutHelp[];

// CueSplitRun.cpp
int RunCueSplit(const Call& call);
extern const char kCueSplitHelp[];

// SplitAtRun.cpp
int RunSplitAt(const Call& call);
extern const char kSplitAtHelp[];

// GainRun.cpp: the whole-file loudness modes, without re-encoding.
int RunGain(const Call& call);
int RunNormalize(const Call& call);
int RunReplayGain(const Call& call);
int RunUndoGain(const Call& call);
extern const char kGainHelp[];
extern const char kNormalizeHelp[];
extern const char kReplayGainHelp[];
extern const char kUndoGainHelp[];

// SplitChaptersRun.cpp
int RunSplitChapters(const Call& call);
extern const char kSplitChaptersHelp[];

// SetChaptersRun.cpp
int RunSetChapters(const Call& call);
extern const char kSetChaptersHelp[];

// InfoRun.cpp (with --loudness: LoudnessInfoRun.cpp)
int RunInfo(const Call& call);
extern const char kInfoHelp[];

// SilenceSplitRun.cpp
int RunSilenceSplit(const Call& call);
extern const char kSilenceSplitHelp[];

// EverySplitRun.cpp
int RunEverySplit(const Call& call);
extern const char kEverySplitHelp[];

}  // namespace cli
