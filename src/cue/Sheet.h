#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/Outcome.h"

namespace cue {

// A CUE sheet as an album splitter needs it: the album's fields, the audio
// files it names and, per track, its fields and where it starts. Times are
// in CD frames (75 a second) from the start of the track's FILE.

struct SheetFile {
    std::string name;  // as written: relative to the sheet's folder unless absolute
    int line = 0;
    bool holdsAudio = false;  // some audio track's INDEX 01 lies in it
    // Where data tracks begin in it (their first INDEX, CD frames): no audio
    // track runs past one.
    std::vector<std::uint64_t> dataStarts;
};

struct SheetTrack {
    int number = 0;
    int line = 0;                 // of its TRACK line
    std::size_t file = 0;         // the FILE its INDEX 01 lies in (index into Sheet::files)
    std::uint64_t start = 0;      // INDEX 01, in CD frames
    int startLine = 0;            // of its INDEX 01 line
    std::string title, performer, songwriter, isrc, comment;
    // "REM START_SAMPLE n": the exact first sample a plan printed by
    // --dry-run gave the track (its INDEX 01 can only round to a CD frame).
    std::optional<std::uint64_t> startSample;
};

struct Sheet {
    std::string title, performer, songwriter, genre, date, comment;
    int discNumber = 0, totalDiscs = 0;  // 0: not given
    std::vector<SheetFile> files;
    std::vector<SheetTrack> tracks;      // the audio tracks in sheet order, each with an INDEX 01
    // What was left out and why, one line each ("line 52: track 13 is a
    // data track (MODE1/2352); skipped").
    std::vector<std::string> skipped;
};

// The sheet, or why it was refused: one line, starting "line N: " when a
// line is at fault.
using SheetResult = platform::Outcome<Sheet, std::string>;

// Parses a sheet's text (UTF-8, LF or CRLF). Keywords in any case, strings
// quoted (a quoted string runs to the last quote on its line, so that
// TITLE "Blue Monday (12" Version)" keeps its inch mark) or bare; unknown
// commands and REM lines are ignored. Tracks of any type but AUDIO (data:
// MODE1/2352, MODE2/2352, CDG, …) are skipped, and so is a FILE holding no
// audio track's INDEX 01 (only data, or only a pregap). Refuses a sheet
// without a TRACK or without an audio one, a TRACK before any FILE, an audio
// track without INDEX 01, a time that is not MM:SS:FF (SS below 60, FF below
// 75), INDEX 01 times that do not increase within a FILE, and a FILE with no
// track's INDEX at all.
SheetResult ParseSheet(std::string_view text);

// "MM:SS:FF" of a time in CD frames, as a sheet writes it.
std::string FormatCdTime(std::uint64_t frames);

// The sample at a time in CD frames: whole seconds × rate, plus
// frames × rate ÷ 75 rounded half up.
std::uint64_t CdFramesToSample(std::uint64_t frames, int sampleRate);

}  // namespace cue
