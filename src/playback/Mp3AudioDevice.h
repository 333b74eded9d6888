#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>

#include "playback/AudioOutput.h"

namespace decode {
class SongDecoder;
}

namespace playback {

// The audio device over libmpg123 (decoding) and SDL2 (sound output).
//
// Thread: every call comes from one thread, the user-interface thread.
// Decoding, and opening and closing the sound output, run on a thread of the
// device's own, and the sound output on SDL's audio thread; neither ever
// calls back into the caller, and no call waits for the sound system.
//
// Ids: Open hands out 1, 2, 3, … and never gives an id twice. 0 means no
// device. Any call with 0, an id never handed out or a closed id does
// nothing; Status then answers 0.
//
// Units: milliseconds from the first sample of the file (after an ID3v2
// tag and, when the encoder's header says so, after its delay). Ms to
// samples rounds up, so a play that stops at `to` reports exactly `to`.
//
// Several ids may be open at once, but one plays at a time: a Play on one
// id stops whatever another id was playing, which keeps its position.
class Mp3AudioDevice {
public:
    Mp3AudioDevice();
    ~Mp3AudioDevice();
    Mp3AudioDevice(const Mp3AudioDevice&) = delete;
    Mp3AudioDevice& operator=(const Mp3AudioDevice&) = delete;

    // Opens an MP3 file. Blocks while the file is checked and its exact
    // length determined: from the encoder's (LAME/Xing/Info) header when
    // there is one, otherwise by reading every frame header (some 20 ms
    // for an hour of audio). Returns 0 when the file is missing, unreadable
    // or holds no MPEG audio (it must begin, after an optional ID3v2 tag,
    // with a run of consecutive valid frames of one format). Starts no sound
    // output: a caller that only wants the length never touches the sound
    // system.
    std::uint32_t Open(const std::string& path);

    // The exact length in ms (rounded down); 0 for an unknown id.
    std::uint32_t LengthMs(std::uint32_t id);

    // Ms of audio handed to the sound output, counted
    // from the start of the file. It stands still while stopped or before
    // the first Play (0), stays at `to` once a play has stopped there, and
    // equals the length once a play has reached the end of the file (also
    // when the file turns out shorter than its header says). Audio still in
    // the sound system's own buffer (a few tens of ms) counts as played.
    // Non-blocking. 0 for an unknown id.
    std::uint32_t PositionMs(std::uint32_t id);

    // Plays from `fromMs` up to `toMs`, `toMs` clamped to the length, and
    // returns at once; decoding and output go on in the background, and the
    // play ends silently at `toMs` (to the sample, not at a buffer boundary).
    // On a device that is playing it jumps to the new `fromMs`. When
    // `fromMs` >= `toMs` after clamping nothing plays and the position moves
    // to `fromMs` (clamped to the length). The sound output (SDL audio) is
    // opened and closed on the device's own thread, never in a call: the
    // first Play starts it, and the position stays at `fromMs` until it is
    // open. When there is no sound card, or the sound server has not started
    // yet, the silent `dummy` driver stands in, with one line on standard
    // error, and the default output is tried again as after a loss (below).
    //
    // When the sound output goes away during a play (the sound server
    // restarts or dies, the card is unplugged), a position query soon has it
    // noticed: "sound output lost" goes to standard error and the play goes
    // on from the same position, through the default output opened anew, or
    // silently on the real-time clock until that opens again. Position
    // queries have it tried again every few seconds while the play lasts,
    // and so does every Play; once it opens, "sound output is back" is said
    // and sound resumes. Positions and the end of the play keep real time
    // throughout, but for the moments an output takes to open. A loss
    // noticed only by the next Play is handled the same.
    //
    // While nothing plays (after Stop, or once a play has ended) the sound
    // output is released after about a second, so that the sound server
    // sees no stream; the next Play opens it again.
    void Play(std::uint32_t id, std::uint32_t fromMs, std::uint32_t toMs);

    // Pauses where it is: the position stays and a later Play starts anew
    // from its own `fromMs`. Prompt.
    void Stop(std::uint32_t id);

    // Stops the device if it plays and forgets the id. Prompt.
    void Close(std::uint32_t id);

private:
    struct Track {
        std::shared_ptr<decode::SongDecoder> decoder;
        std::uint32_t lengthMs = 0;
        std::uint32_t positionMs = 0;  // while not the one playing
    };

    Track* Find(std::uint32_t id);
    std::uint32_t PlayingPositionMs(const Track& track) const;
    void Deactivate();

    std::map<std::uint32_t, Track> m_tracks;
    std::uint32_t m_nextId = 1;
    std::uint32_t m_playingId = 0;  // the id the output belongs to, 0 = none
    // Declared last: destroyed first, so the output thread is gone before
    // the tracks it may still be reading.
    AudioOutput m_output;
    friend void SetAudioOutputStepHook(Mp3AudioDevice& device, std::function<bool(AudioOutputStep)> hook);
};


}  // namespace playback
