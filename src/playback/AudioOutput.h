#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace decode {
class SongDecoder;
}

namespace playback {

// Where a test may step into the threads' work (AudioOutputTesting.h).
enum class AudioOutputStep : int;

// Plays one range of one decoder at a time through SDL2 audio.
//
// Three threads meet here:
//  - the owner's thread (the user-interface thread) calls every public
//    member; none blocks for longer than it takes to hand over a job, except
//    that the first Play starts the sound output and the destructor joins
//    the decoder thread (both prompt);
//  - the decoder thread seeks, decodes and fills a ring buffer, and pauses
//    the sound output once a play has drained; it sleeps until nudged, and
//    closes the sound output once it has been idle for a moment;
//  - SDL's audio thread runs the callback, which touches only the ring and
//    atomics: it hands out at most up to the end of the range, then silence,
//    and nudges the decoder when the ring falls to half or the range is out.
//
// Positions are samples (one sample per channel) from the start of the
// file. The position is what the callback has handed to SDL, not what the
// decoder has produced, so a play stops at exactly its last sample, in the
// middle of a buffer if need be.
//
// SDL audio is initialised on the first Play, never before. When no sound
// output can be opened, the silent `dummy` driver stands in (it consumes
// audio on a real-time clock), and one line says so on standard error.
//
// Nothing plays (stopped, or a play has ended): the output is paused at
// once and closed a second later, so that the sound server sees the stream
// go and a sound card can sleep. SDL's pause alone keeps sending silence.
//
// A sound output that goes away (the sound server restarted or died, the
// card was unplugged) is noticed by Watch: SDL reports the device removed,
// or the output has taken no audio for over a second while some waits. One
// line goes to standard error, the lost output is closed and the play in
// progress carries on from its position: on the default output opened
// anew, or on the silent stand-in until that can be opened. Every later
// Play, and Watch every few seconds while a play goes on, tries the default
// output again; one line says when sound is back.
class AudioOutput {
public:
    AudioOutput();
    ~AudioOutput();
    AudioOutput(const AudioOutput&) = delete;
    AudioOutput& operator=(const AudioOutput&) = delete;

    // Starts playing samples [fromSample, toSample) of `decoder`, replacing any
    // play in progress at once (what was buffered for it is dropped).
    // Requires fromSample < toSample <= decoder->LengthSamples(). The decoder
    // belongs to the decoder thread until the play is replaced or stopped.
    // Returns false when not even the silent output could be opened; nothing
    // plays then.
    bool Play(std::shared_ptr<decode::SongDecoder> decoder, std::uint64_t fromSample, std::uint64_t toSample);

    // Stops handing out audio; the position stays where it is. Releases the
    // decoder. Harmless when nothing plays.
    void Stop();

    // Checks that the sound output is still there, and recovers from its
    // loss as described above. Call it now and then while a play goes on
    // (the device does on every position query); cheap when all is well.
    void Watch();

    // Samples from the start of the file of the current or last play.
    std::uint64_t PositionSamples() const;
    // True when the last play ran into the end of the stream before its
    // range was over (a file shorter than its header says) and all of it has
    // been handed out: the position then stands for the end of the file.
    bool RanOutOfStream() const;

private:
    static void Callback(void* self, std::uint8_t* stream, int len);
    bool Reach(AudioOutputStep step) { return !m_stepHook || m_stepHook(step); }
    friend void SetAudioOutputStepHook(AudioOutput& output, std::function<bool(AudioOutputStep)> hook);
    // Ends the current play's job: the decoder thread, back from any unlocked
    // work, finds a new generation and drops what it holds. Under m_mutex.
    void EndJob();
    // Lowers the samples this play may hand out, with the callback locked out,
    // so that it never hands out the last samples against the old limit and
    // then fails to nudge the decoder thread, which would sleep while
    // silence plays. Under m_mutex.
    void ShortenRange(std::uint64_t limit);
    void Fill(std::uint8_t* stream, int len);
    // Starts a play; the caller has ended the one before. Under m_mutex.
    bool Start(std::shared_ptr<decode::SongDecoder> decoder, std::uint64_t fromSample, std::uint64_t toSample);
    bool EnsureDevice(int rate, int channels);
    bool OpenDefault(int rate, int channels);
    bool OpenStandIn(int rate, int channels);
    bool OpenDevice(int rate, int channels);
    void CloseDevice();
    // True when the open output has gone away: SDL says so (DeviceGone), or
    // it has taken nothing for too long while audio waits (Stalled). Owner's
    // thread, under m_mutex.
    bool DeviceGone();
    bool Stalled(std::chrono::steady_clock::time_point now);
    // Waits, the output paused, for a new job; closes the output if none
    // comes within a moment. Decoder thread, under m_mutex (held by `lock`).
    void RestUntilNudged(std::unique_lock<std::mutex>& lock);
    void DecoderLoop();
    void Nudge();

    // Guarded by m_mutex: the job and the decoder thread's progress on it.
    std::mutex m_mutex;
    // Bumped (and waited on) to wake the decoder thread: by the owner's
    // thread when the job changes, by the callback when it wants more.
    std::atomic<std::uint32_t> m_nudge{0};
    std::thread m_thread;
    bool m_quit = false;
    bool m_active = false;
    bool m_needSeek = false;
    bool m_streamEnded = false;
    std::uint64_t m_generation = 0;
    std::shared_ptr<decode::SongDecoder> m_decoder;
    std::uint64_t m_fromSample = 0;
    std::uint64_t m_toSample = 0;
    std::uint64_t m_decodedTo = 0;

    // The sound output; opened and closed under m_mutex.
    bool m_sdlStarted = false;
    bool m_onStandIn = false;   // SDL runs the silent `dummy` driver in place of the default
    bool m_hadSound = false;    // the default output has been opened
    bool m_lost = false;        // a default output went away and has not been opened since
    std::uint32_t m_device = 0;
    int m_deviceRate = 0;
    int m_deviceChannels = 0;
    // Wakes the resting decoder thread; the owner's thread changes the job
    // under m_mutex before notifying, so no wake-up is lost.
    std::condition_variable m_restWake;

    // Watch's view, owner's thread only: the audio handed out when it last
    // looked, since when that has not moved, and when the default output
    // was last tried while a play went on on the stand-in.
    std::uint64_t m_seenHandedOut = 0;
    std::chrono::steady_clock::time_point m_seenSince{};
    std::chrono::steady_clock::time_point m_lastRetry{};

    // The ring: written by the decoder thread under m_mutex, read by the
    // callback. Indexes count samples and only grow; both are reset by Play
    // while the callback is locked out. The ring is reallocated only under
    // m_mutex and with a new generation, so a decoder thread returning from
    // an unlocked read never writes into a ring of another size.
    std::vector<std::int16_t> m_ring;
    std::size_t m_ringFrames = 0;
    std::atomic<std::uint64_t> m_written{0};
    std::atomic<std::uint64_t> m_read{0};

    // Shared with the callback.
    std::atomic<bool> m_running{false};
    std::atomic<std::uint64_t> m_handedOut{0};  // samples of this play given to SDL
    // Frames this play may hand out; changed only with the callback locked
    // out (SDL_LockAudioDevice), see ShortenRange.
    std::atomic<std::uint64_t> m_limit{0};
    std::atomic<bool> m_ranOut{false};

    std::uint64_t m_baseFrame = 0;  // owner's thread only
    std::function<bool(AudioOutputStep)> m_stepHook;  // AudioOutputTesting.h
};

}  // namespace playback
