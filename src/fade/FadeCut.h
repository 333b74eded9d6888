#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "mp3/CutTime.h"
#include "mp3/ExactCut.h"

namespace fade {

// Fades on an exact cut: the command line's options, their checks, and the
// frame editor that the exact cut runs them through.

struct FadeRequest {
    mp3::CutTime fadeIn;   // 0: none
    mp3::CutTime fadeOut;  // 0: none
    bool Any() const { return fadeIn.numerator != 0 || fadeOut.numerator != 0; }
};

// Reads the SECONDS of `option` ("--fade-in" or "--fade-out"), in the forms a
// cut time takes ("1.5", "0:02.250"). On failure returns the one-line reason
// (a negative fade is named as such) and leaves `out` alone.
std::optional<std::string> ParseFadeSeconds(std::string_view option, std::string_view text, mp3::CutTime& out);

// Checks the fades against the cut START..END of a source at `sampleRate`:
// together no longer than the cut, and each either 0 or at least
// MinimumFadeSamples long. "" when they fit, else the one-line reason. A
// cut whose START is not before END is left to the cut's own refusal ("").
std::string CheckFades(const FadeRequest& fades, const mp3::CutTime& start, const mp3::CutTime& end, int sampleRate);

// The editor that lowers the gains by the plan in FadePlan.h, leaves the
// fades out of the sample comparison, and checks after writing, on the cut's
// own libmpg123 decodes of the output and the source (mp3::FrameEditor::
// checkSamples), that the level only rises through the fade-in and only
// falls through the fade-out (FadeLevels.h, 20 ms windows),
// and that the first and last 20 ms of the cut are silent where it fades.
// The built reservoir frame, which carries no sound of its own, is left as
// it is. Call CheckFades first.
mp3::FrameEditor MakeFadeEditor(const FadeRequest& fades);

}  // namespace fade
