#pragma once

#include "loudness/LoudnessMap.h"

namespace mp3 {
class ExactSource;
}

namespace cli {

// Measures a song for a command: on a terminal its progress is one line on
// standard error, rewritten in place (percent done and time left) and
// cleared at the end; nothing of the kind when standard error is a file or
// a pipe. An interrupt (see Interrupts.h) stops the measuring within a few
// milliseconds: the result is then `stopped`.
loudness::MeasureResult MeasureForCommand(mp3::ExactSource& source, const loudness::MeasureOptions& options);

}  // namespace cli
