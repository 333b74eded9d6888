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
//    member. None waits for the sound system: a call takes two short locks
//    and hands the job over, so the window never stalls while an output
//    opens or closes, however long that takes (a sound server that is
//    starting or gone can take a tenth of a second and more). Only the
//    destructor waits, for the output thread to finish what it is doing;
//  - the output thread makes every SDL call: it opens, pauses, checks and
//    closes the sound output, and it seeks, decodes and fills a ring buffer.
//    It sleeps until nudged, and closes the output once it has been idle
//    for a moment;
//  - SDL's audio thread runs the callback, which touches only the ring and
//    the play's counters: it hands out at most up to the end of the range,
//    then silence, and nudges the output thread when the ring falls to half
//    or the range is out.
//
// Positions are samples (one sample per channel) from the start of the
// file. The position is what the callback has handed to SDL, not what the
// decoder has produced, so a play stops at exactly its last sample, in the
// middle of a buffer if need be. A new play's position is its `from` at
// once, and stays there until its output has opened and takes audio.
//
// SDL audio is initialised on the first play, never before. When the
// default sound output cannot be opened (no sound card, or a sound server
// that has not started yet), the silent `dummy` driver stands in (it
// consumes audio on a real-time clock), and one line says so on standard
// error; the default output is then tried again as after a loss (below).
//
// Nothing plays (stopped, or a play has ended): the output is paused at
// once and closed a second later, so that the sound server sees the stream
// go and a sound card can sleep. SDL's pause alone keeps sending silence.
//
// A sound output that goes away (the sound server restarted or died, the
// card was unplugged) is noticed when Watch asks: SDL reports the device
// removed, or the output has taken no audio for over a second while some
// waits. One line goes to standard error, the lost output is closed and the
// play in progress carries on from its position: on the default output
// opened anew, or on the silent stand-in until that can be opened. Every
// later play, and Watch every few seconds while a play goes on, tries the
// default output again; one line says when sound is back.
class AudioOutput {
public:
    AudioOutput();
    ~AudioOutput();
    AudioOutput(const AudioOutput&) = delete;
    AudioOutput& operator=(const AudioOutput&) = delete;

    // Starts playing samples [fromSample, toSample) of `decoder`, replacing any
    // play in progress at once (what was buffered for it is dropped).
    // Requires fromSample < toSample <= decoder->LengthSamples(). The decoder
    // belongs to the output thread until the play is replaced or stopped.
    // Returns at once; sound starts once the output thread has the output
    // open. When not even the silent output can be opened nothing plays and
    // the position stays at fromSample.
    void Play(std::shared_ptr<decode::SongDecoder> decoder, std::uint64_t fromSample, std::uint64_t toSample);

    // Stops handing out audio; the position stays where it is. Releases the
    // decoder. Harmless when nothing plays.
    void Stop();

    // Asks the output thread to check that the sound output is still there,
    // and to recover from its loss as described above. Call it now and then
    // while a play goes on (the device does on every position query). It
    // only nudges the output thread.
    void Watch();

    // Samples from the start of the file of the current or last play.
    std::uint64_t PositionSamples() const;
    // True when the last play ran into the end of the stream before its
    // range was over (a file shorter than its header says) and all of it has
    // been handed out: the position then stands for the end of the file.
    bool RanOutOfStream() const;

private:
    // The play the owner asked for, handed to the output thread.
    struct Job {
        std::shared_ptr<decode::SongDecoder> decoder;  // none: nothing plays
        std::uint64_t fromSample = 0;
        std::uint64_t toSample = 0;
    };

    static void Callback(void* self, std::uint8_t* stream, int len);
    bool Reach(AudioOutputStep step) { return !m_stepHook || m_stepHook(step); }
    friend void SetAudioOutputStepHook(AudioOutput& output, std::function<bool(AudioOutputStep)> hook);
    void Fill(std::uint8_t* stream, int len);
    void Nudge();

    // The output thread's work. `lock` holds m_mutex on entry and on return;
    // the SDL calls that may take long are made with it released.
    void OutputLoop();
    // Starts `job` from job.fromSample on an output for its format; false
    // when the job changed meanwhile or no output opened (the job is then
    // over).
    bool StartJob(std::unique_lock<std::mutex>& lock, Job& job);
    // The play goes on from where it is, on whatever output opens now.
    void ContinueOnNewOutput(std::unique_lock<std::mutex>& lock, Job& job);
    // Looks at the open output when Watch asked: gone, stalled, or a retry
    // of the default output due. Returns true when it moved the play.
    bool LookAtOutput(std::unique_lock<std::mutex>& lock, Job& job);
    // Decodes into the ring until it is full or the range is all there;
    // sleeps when there is nothing to do.
    void FeedRing(std::unique_lock<std::mutex>& lock, Job& job);
    // Waits, the output paused, for a new job; closes the output if none
    // comes within a moment.
    void RestUntilNudged(std::unique_lock<std::mutex>& lock);
    void SleepUntilNudged(std::unique_lock<std::mutex>& lock);
    // Lowers the samples this play may hand out, with the callback locked
    // out, so that it never hands out the last samples against the old limit
    // and then fails to nudge the output thread, which would sleep while
    // silence plays.
    void ShortenRange(std::uint64_t limit);

    // The sound output, output thread only, m_mutex released.
    bool EnsureOutput(int rate, int channels);
    bool OpenDefault(int rate, int channels);
    bool OpenStandIn(int rate, int channels);
    bool OpenDevice(int rate, int channels);
    void CloseDevice();
    void QuitSdl();
    // True when the open output has gone away: SDL says so (DeviceGone), or
    // it has taken nothing for too long while audio waits (Stalled).
    bool DeviceGone();
    bool Stalled(std::chrono::steady_clock::time_point now);

    // Guarded by m_mutex: what the owner asks for. Each Play or Stop bumps
    // the generation, which is how the output thread, back from work done
    // without the lock, learns that what it holds is void.
    std::mutex m_mutex;
    bool m_quit = false;
    std::uint64_t m_generation = 0;
    Job m_job;
    std::thread m_thread;
    // Bumped (and waited on) to wake the output thread: by the owner's
    // thread when the job changes or Watch asks, by the callback when it
    // wants more.
    std::atomic<std::uint32_t> m_nudge{0};
    std::atomic<bool> m_watchAsked{false};
    std::uint32_t m_seenNudge = 0;  // output thread: the count its last wait ended at
    // Wakes the resting output thread; the owner changes the job under
    // m_mutex before notifying, so no wake-up is lost.
    std::condition_variable m_restWake;

    // The output thread's own: the job it works on, the sound output and
    // the decoding.
    std::uint64_t m_jobGeneration = 0;
    bool m_sdlStarted = false;
    bool m_onStandIn = false;    // SDL runs the silent `dummy` driver in place of the default
    bool m_hadSound = false;     // the default output has been open at some time
    bool m_wantDefault = false;  // the default output is missing (never opened, or lost) and tried again
    std::uint32_t m_device = 0;
    int m_deviceRate = 0;
    int m_deviceChannels = 0;
    bool m_paused = true;
    // The audio handed out when the output was last looked at, since when
    // that has not moved, and when the default output was last tried while
    // a play went on on the stand-in.
    std::uint64_t m_seenHandedOut = 0;
    std::chrono::steady_clock::time_point m_seenSince{};
    std::chrono::steady_clock::time_point m_lastRetry{};
    bool m_needSeek = false;
    bool m_streamEnded = false;
    std::uint64_t m_decodedTo = 0;
    std::vector<std::int16_t> m_chunk;
    std::size_t m_chunkFrames = 0;
    std::size_t m_chunkUsed = 0;

    // The ring: allocated by the output thread while no output is open,
    // written by it, read by the callback. Indexes count samples and only
    // grow; both are reset when a play starts, with the callback locked out.
    std::vector<std::int16_t> m_ring;
    std::size_t m_ringFrames = 0;
    std::atomic<std::uint64_t> m_written{0};
    std::atomic<std::uint64_t> m_read{0};

    // The play's counters, shared with the callback. The callback holds
    // m_callbackMutex while it runs; whoever changes more than one counter
    // takes it too (the owner under m_mutex, never the other way round, and
    // never across an SDL call).
    std::mutex m_callbackMutex;
    std::atomic<bool> m_running{false};
    std::atomic<std::uint64_t> m_handedOut{0};  // samples of this play given to SDL
    std::atomic<std::uint64_t> m_limit{0};      // samples this play may hand out
    std::atomic<bool> m_ranOut{false};
    std::atomic<std::uint64_t> m_position{0};   // sample of the file handed out last, plus one

    std::function<bool(AudioOutputStep)> m_stepHook;  // AudioOutputTesting.h
};

}  // namespace playback
