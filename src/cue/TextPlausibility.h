#pragma once

#include <cstddef>
#include <string_view>

namespace cue {

// How believable a sheet's bytes are as read in one encoding. Bytes read in
// the wrong legacy encoding usually still decode, but into text nobody
// writes: rare ideographs and private-use code points where GBK is read as
// Big5 or the other way round, runs of accented Latin letters where GBK is
// read as Windows-1252, currency signs and superscripts inside words where
// Windows-1250 is read as Windows-1252.
struct TextReading {
    std::size_t checked = 0;  // characters past ASCII, blanks left out
    std::size_t odd = 0;      // of those, the ones such misreadings produce
    bool impossible = false;  // C1 controls, unassigned code points: never text
};

// Judges UTF-8 `text` character by character (see TextReading).
TextReading JudgeReading(std::string_view text);

// Few enough odd characters for text someone wrote: at most one in eight.
bool Plausible(const TextReading& reading);

}  // namespace cue
