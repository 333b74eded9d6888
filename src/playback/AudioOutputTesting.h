#pragma once

#include <functional>

#include "playback/AudioOutput.h"

namespace playback {

// Test seam of AudioOutput: points in its threads' work where a test may
// step in, to hold a thread there or to make an output fail to open. Not for
// the program.
enum class AudioOutputStep : int {
    AfterRead,     // decoder thread, unlocked: a decoder read returned
    RingWrite,     // decoder thread, locked: about to write into the ring
    Sleep,         // decoder thread: about to wait for a nudge
    StreamEnding,  // decoder thread, locked: about to shorten the range
    LimitShrunk,   // decoder thread: the range is shortened
    Rest,          // decoder thread: the play is over, the output paused
    LastFrames,    // callback: handing out all that is in the ring
    OpenDevice,    // owner's thread, locked: the ring is made; false refuses the output
    OpenDefault,   // owner's thread, locked: about to open the default output, not the
                   // stand-in; false: it cannot be opened now (no sound server)
    DeviceCheck,   // owner's thread, locked: Watch or Play looks at the open output;
                   // false: SDL reports it removed
    IdleClose,     // decoder thread, locked: the idle output is about to be closed
};

// Calls `hook` at each step of `output`'s threads; where the hook returns
// false, the step fails as noted above. Set it before the first Play; the
// hook is called from the owner's thread, the decoder thread and SDL's
// audio thread.
void SetAudioOutputStepHook(AudioOutput& output, std::function<bool(AudioOutputStep)> hook);

}  // namespace playback
