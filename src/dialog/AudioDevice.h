#pragma once

#include <cstdint>
#include <string>

#include "dialog/ClipState.h"

namespace dialog {

// Items of a status query.
inline constexpr DWORD MCI_STATUS_LENGTH = 1;
inline constexpr DWORD MCI_STATUS_POSITION = 2;

// The audio device command set the player relies on: open, status, play,
// stop, close. Devices are addressed by id: 1, 2, … from Open, 0 meaning
// none. Every call is made on the user-interface thread and returns promptly;
// playback itself runs on the device's own thread.
//
// The rules callers rely on:
//  1. Play returns at once; playback stops at `to` and leaves the position
//     there.
//  2. A Play on a device that is already playing jumps to the new `from`.
//  3. The position counts milliseconds from the start of the file, and
//     equals the length once a play has reached the end of the file.
//  4. Commands to id 0, to an id never opened, or to a closed id do nothing;
//     Status then answers 0.
//  5. Losing the sound output (the sound server restarts), or having none
//     when a play starts (the server is still starting), neither ends nor
//     stalls a play: the position keeps real time, and sound comes when the
//     output can be opened, by the next Play at the latest (Mp3AudioDevice.h
//     says how). No command waits for the sound system.
class IAudioDevice {
public:
    virtual ~IAudioDevice() = default;

    // Opens an MP3 file. Returns a new id, or 0 when the file cannot be read
    // or holds no MPEG audio. Blocks while the file's length is determined.
    virtual MCIDEVICEID Open(const std::string& path) = 0;
    // MCI_STATUS_LENGTH or MCI_STATUS_POSITION, in ms; 0 for an unknown id
    // or item. The position is what the output has consumed (what has been
    // heard), not what the decoder has produced.
    virtual DWORD Status(MCIDEVICEID id, DWORD item) = 0;
    // Plays from `fromMs` up to `toMs` (clamped to the length). Non-blocking.
    virtual void Play(MCIDEVICEID id, DWORD fromMs, DWORD toMs) = 0;
    // Pauses where it is; the position stays.
    virtual void Stop(MCIDEVICEID id) = 0;
    // Releases the device; the id is dead from then on.
    virtual void Close(MCIDEVICEID id) = 0;
};

}  // namespace dialog
