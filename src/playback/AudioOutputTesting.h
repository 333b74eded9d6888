#pragma once

#include <functional>

#include "playback/AudioOutput.h"
#include "playback/Mp3AudioDevice.h"

namespace playback {

// Test seam of AudioOutput: points in its threads' work where a test may
// step in, to hold a thread there or to make an output fail to open. Not for
// the program.
enum class AudioOutputStep : int {
    AfterRead,     // output thread, unlocked: a decoder read returned
    RingWrite,     // output thread, locked: about to write into the ring
    Sleep,         // output thread: about to wait for a nudge
    StreamEnding,  // output thread, locked: about to shorten the range
    LimitShrunk,   // output thread: the range is shortened
    Rest,          // output thread, locked: the play is over; the output is paused next
    LastFrames,    // callback: handing out all that is in the ring
    OpenDevice,    // output thread, unlocked: the ring is made; false refuses the output.
                   // Holding it here is an output that is slow to open.
    OpenDefault,   // output thread, unlocked: about to open the default output, not the
                   // stand-in; false: it cannot be opened now (no sound server)
    DefaultOpened, // output thread, unlocked: the default output has opened
    DeviceCheck,   // output thread: a new play, or Watch, looks at the open output;
                   // false: SDL reports it removed
    IdleClose,     // output thread, locked: the idle output is about to be closed
};

// Calls `hook` at each step of `output`'s threads; where the hook returns
// false, the step fails as noted above. Set it before the first Play; the
// hook is called from the output thread and SDL's audio thread.
void SetAudioOutputStepHook(AudioOutput& output, std::function<bool(AudioOutputStep)> hook);
// The same for the output inside a device.
void SetAudioOutputStepHook(Mp3AudioDevice& device, std::function<bool(AudioOutputStep)> hook);

}  // namespace playback
