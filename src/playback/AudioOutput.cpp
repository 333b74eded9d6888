#include "playback/AudioOutput.h"

#include "decode/SongDecoder.h"
#include "playback/AudioOutputTesting.h"

#define SDL_MAIN_HANDLED
#include <SDL.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>

namespace playback {

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kCallbackFrames = 1024;      // about 23 ms at 44.1 kHz
constexpr std::size_t kRingFrames = 16384;  // about 0.37 s at 44.1 kHz
constexpr std::size_t kDecodeChunkFrames = 4608;
// How long an output that plays nothing stays open: long enough that a
// stop followed by a play, or a seek, reuses it.
constexpr auto kIdleClose = std::chrono::seconds(1);
// An output that has taken nothing for this long while audio waits for it
// is gone, whatever SDL says (its PipeWire driver goes on reporting a
// playing device after the server has died).
constexpr auto kStallLimit = std::chrono::milliseconds(1500);
// How often a play on the stand-in tries the default output again, until
// it opens.
constexpr auto kRetryInterval = std::chrono::seconds(3);

// SDL's audio is one subsystem per process, with one driver: its start,
// its end, the choice of driver and the opening and closing of devices are
// made one at a time, whichever output makes them.
std::mutex& SdlLifecycle()
{
    static std::mutex lifecycle;
    return lifecycle;
}

void SayPlayingSilently()
{
    static std::once_flag told;
    std::call_once(told, [] {
        std::fprintf(stderr, "orvikta: no sound output (%s); playing silently\n", SDL_GetError());
    });
}

void SaySoundLost()
{
    std::fprintf(stderr, "orvikta: sound output lost; playing silently until it can be opened again\n");
}

void SaySoundBack()
{
    std::fprintf(stderr, "orvikta: sound output is back\n");
}

}  // namespace

AudioOutput::AudioOutput() = default;

AudioOutput::~AudioOutput()
{
    {
        std::lock_guard lock(m_mutex);
        m_quit = true;
        ++m_generation;
        m_job = {};
    }
    Nudge();
    // The output thread closes the output and ends SDL's audio on its way out.
    if (m_thread.joinable())
        m_thread.join();
}

void AudioOutput::Play(std::shared_ptr<decode::SongDecoder> decoder, std::uint64_t fromSample, std::uint64_t toSample)
{
    {
        std::lock_guard lock(m_mutex);
        ++m_generation;
        m_job = Job{std::move(decoder), fromSample, toSample};
        {
            // From here the callback hands out silence, not what was
            // buffered for the play before; the position is the new one.
            std::lock_guard callback(m_callbackMutex);
            m_running.store(false, std::memory_order_relaxed);
            m_handedOut.store(0, std::memory_order_relaxed);
            m_limit.store(toSample - fromSample, std::memory_order_relaxed);
            m_ranOut.store(false, std::memory_order_relaxed);
            m_position.store(fromSample, std::memory_order_release);
        }
        if (!m_thread.joinable())
            m_thread = std::thread(&AudioOutput::OutputLoop, this);
    }
    Nudge();
}

void AudioOutput::Stop()
{
    {
        std::lock_guard lock(m_mutex);
        ++m_generation;
        m_job = {};
        std::lock_guard callback(m_callbackMutex);
        m_running.store(false, std::memory_order_relaxed);
    }
    Nudge();
}

void AudioOutput::Watch()
{
    m_watchAsked.store(true, std::memory_order_release);
    Nudge();
}

void AudioOutput::Nudge()
{
    m_nudge.fetch_add(1, std::memory_order_release);
    m_nudge.notify_all();
    m_restWake.notify_all();
}

std::uint64_t AudioOutput::PositionSamples() const
{
    return m_position.load(std::memory_order_acquire);
}

bool AudioOutput::RanOutOfStream() const
{
    return m_ranOut.load(std::memory_order_acquire) &&
           m_handedOut.load(std::memory_order_acquire) >= m_limit.load(std::memory_order_acquire);
}

void AudioOutput::Callback(void* self, std::uint8_t* stream, int len)
{
    static_cast<AudioOutput*>(self)->Fill(stream, len);
}

void AudioOutput::Fill(std::uint8_t* stream, int len)
{
    std::lock_guard lock(m_callbackMutex);
    const std::size_t channels = static_cast<std::size_t>(m_deviceChannels);
    const std::size_t frameBytes = channels * sizeof(std::int16_t);
    const std::size_t wanted = static_cast<std::size_t>(len) / frameBytes;
    std::size_t given = 0;
    if (m_running.load(std::memory_order_acquire)) {
        const std::uint64_t handedOut = m_handedOut.load(std::memory_order_relaxed);
        const std::uint64_t read = m_read.load(std::memory_order_relaxed);
        const std::uint64_t available = m_written.load(std::memory_order_acquire) - read;
        const std::uint64_t left = m_limit.load(std::memory_order_acquire) - handedOut;
        given = static_cast<std::size_t>(std::min<std::uint64_t>({wanted, available, left}));
        if (given > 0 && given == available)
            Reach(AudioOutputStep::LastFrames);
        // At most two pieces: up to the end of the ring, then from its start.
        const std::size_t start = static_cast<std::size_t>(read % m_ringFrames);
        const std::size_t first = std::min(given, m_ringFrames - start);
        std::memcpy(stream, m_ring.data() + start * channels, first * frameBytes);
        std::memcpy(stream + first * frameBytes, m_ring.data(), (given - first) * frameBytes);
        m_read.store(read + given, std::memory_order_release);
        m_handedOut.store(handedOut + given, std::memory_order_release);
        m_position.fetch_add(given, std::memory_order_release);
        // Wake the output thread only when it has something to do: room for
        // half a ring, or the end of the range to report.
        const std::uint64_t half = m_ringFrames / 2;
        if (given > 0 && ((available > half && available - given <= half) || given == left)) {
            m_nudge.fetch_add(1, std::memory_order_release);
            m_nudge.notify_one();
        }
    }
    std::memset(stream + given * frameBytes, 0, static_cast<std::size_t>(len) - given * frameBytes);
}

void AudioOutput::OutputLoop()
{
    // Read before looking at anything, so that a nudge that comes in between
    // ends the next wait at once instead of being lost.
    m_seenNudge = m_nudge.load(std::memory_order_acquire);
    std::unique_lock lock(m_mutex);
    Job job;
    while (!m_quit) {
        if (m_jobGeneration != m_generation) {
            m_jobGeneration = m_generation;
            job = m_job;
            if (job.decoder && !StartJob(lock, job))
                continue;
        }
        if (!job.decoder) {
            RestUntilNudged(lock);
            continue;
        }
        if (LookAtOutput(lock, job))
            continue;
        FeedRing(lock, job);
    }
    job = {};
    lock.unlock();
    CloseDevice();
    QuitSdl();
    // SDL keeps this thread's error text in storage of its own, which it
    // frees by itself only for threads it started.
    SDL_TLSCleanup();
}

bool AudioOutput::StartJob(std::unique_lock<std::mutex>& lock, Job& job)
{
    const int rate = job.decoder->SampleRate();
    const int channels = job.decoder->Channels();
    lock.unlock();
    const bool open = EnsureOutput(rate, channels);
    lock.lock();
    if (m_jobGeneration != m_generation)
        return false;
    if (!open) {
        // Not even the silent output: nothing plays, the position stays.
        job = {};
        m_job = {};
        return false;
    }
    {
        std::lock_guard callback(m_callbackMutex);
        m_written.store(0, std::memory_order_relaxed);
        m_read.store(0, std::memory_order_relaxed);
        m_handedOut.store(0, std::memory_order_relaxed);
        m_limit.store(job.toSample - job.fromSample, std::memory_order_relaxed);
        m_ranOut.store(false, std::memory_order_relaxed);
        m_position.store(job.fromSample, std::memory_order_release);
        m_running.store(true, std::memory_order_release);
    }
    m_needSeek = true;
    m_streamEnded = false;
    m_decodedTo = job.fromSample;
    m_chunkFrames = m_chunkUsed = 0;
    m_seenHandedOut = 0;
    m_seenSince = Clock::now();
    if (m_paused) {
        SDL_PauseAudioDevice(m_device, 0);
        m_paused = false;
    }
    return true;
}

bool AudioOutput::LookAtOutput(std::unique_lock<std::mutex>& lock, Job& job)
{
    if (!m_device || !m_watchAsked.exchange(false, std::memory_order_acq_rel))
        return false;
    const auto now = Clock::now();
    if (m_onStandIn) {
        if (!m_wantDefault || now - m_lastRetry < kRetryInterval)
            return false;
    } else {
        if (!DeviceGone() && !Stalled(now))
            return false;
        SaySoundLost();
        m_wantDefault = true;
    }
    m_lastRetry = now;
    ContinueOnNewOutput(lock, job);
    return true;
}

void AudioOutput::ContinueOnNewOutput(std::unique_lock<std::mutex>& lock, Job& job)
{
    {
        std::lock_guard callback(m_callbackMutex);
        m_running.store(false, std::memory_order_relaxed);
    }
    // Taken once the callback has stopped, so that nothing is played twice
    // and the position never goes back.
    job.fromSample = m_position.load(std::memory_order_acquire);
    if (job.fromSample >= job.toSample) {
        job = {};
        m_job = {};
        return;
    }
    lock.unlock();
    CloseDevice();
    lock.lock();
    if (m_jobGeneration == m_generation)
        StartJob(lock, job);
}

void AudioOutput::FeedRing(std::unique_lock<std::mutex>& lock, Job& job)
{
    const std::shared_ptr<decode::SongDecoder> decoder = job.decoder;
    const std::size_t channels = static_cast<std::size_t>(decoder->Channels());

    if (m_needSeek) {
        m_needSeek = false;
        m_chunkFrames = m_chunkUsed = 0;
        m_chunk.resize(kDecodeChunkFrames * channels);
        const std::uint64_t from = job.fromSample;
        lock.unlock();
        const bool sought = decoder->Seek(from);
        lock.lock();
        if (m_jobGeneration != m_generation)
            return;
        if (!sought) {
            m_streamEnded = true;
            ShortenRange(0);
        }
        return;
    }

    if (m_streamEnded || m_decodedTo >= job.toSample) {
        // Everything is in the ring; once it has been handed out, the play
        // is over and the output may rest until the next one.
        if (m_handedOut.load(std::memory_order_acquire) >= m_limit.load(std::memory_order_acquire)) {
            job = {};
            m_job = {};
            Reach(AudioOutputStep::Rest);
            return;
        }
        SleepUntilNudged(lock);
        return;
    }

    if (m_chunkUsed == m_chunkFrames) {
        lock.unlock();
        const std::size_t got = decoder->Read(m_chunk.data(), kDecodeChunkFrames);
        Reach(AudioOutputStep::AfterRead);
        lock.lock();
        if (m_jobGeneration != m_generation)
            return;
        if (got == 0) {
            // The stream ended before the range did: the file is shorter
            // than its header says. What was decoded is all there is.
            m_streamEnded = true;
            ShortenRange(m_decodedTo - job.fromSample);
            return;
        }
        m_chunkFrames = got;
        m_chunkUsed = 0;
    }

    const std::uint64_t written = m_written.load(std::memory_order_relaxed);
    const std::uint64_t space = m_ringFrames - (written - m_read.load(std::memory_order_acquire));
    if (space == 0) {
        SleepUntilNudged(lock);
        return;
    }
    const std::size_t count = static_cast<std::size_t>(
        std::min<std::uint64_t>({space, m_chunkFrames - m_chunkUsed, job.toSample - m_decodedTo}));
    Reach(AudioOutputStep::RingWrite);
    const std::size_t start = static_cast<std::size_t>(written % m_ringFrames);
    const std::size_t first = std::min(count, m_ringFrames - start);
    const std::int16_t* src = m_chunk.data() + m_chunkUsed * channels;
    std::memcpy(m_ring.data() + start * channels, src, first * channels * sizeof(std::int16_t));
    std::memcpy(m_ring.data(), src + first * channels, (count - first) * channels * sizeof(std::int16_t));
    m_written.store(written + count, std::memory_order_release);
    m_chunkUsed += count;
    m_decodedTo += count;
}

void AudioOutput::ShortenRange(std::uint64_t limit)
{
    Reach(AudioOutputStep::StreamEnding);
    {
        std::lock_guard callback(m_callbackMutex);
        m_limit.store(limit, std::memory_order_release);
        m_ranOut.store(true, std::memory_order_release);
    }
    Reach(AudioOutputStep::LimitShrunk);
}

void AudioOutput::SleepUntilNudged(std::unique_lock<std::mutex>& lock)
{
    lock.unlock();
    Reach(AudioOutputStep::Sleep);
    m_nudge.wait(m_seenNudge, std::memory_order_acquire);
    m_seenNudge = m_nudge.load(std::memory_order_acquire);
    lock.lock();
}

void AudioOutput::RestUntilNudged(std::unique_lock<std::mutex>& lock)
{
    const auto jobChanged = [&] { return m_quit || m_jobGeneration != m_generation; };
    if (m_device && !m_paused) {
        SDL_PauseAudioDevice(m_device, 1);
        m_paused = true;
    }
    lock.unlock();
    Reach(AudioOutputStep::Sleep);
    lock.lock();
    if (!m_device) {
        m_restWake.wait(lock, jobChanged);
    } else if (!m_restWake.wait_for(lock, kIdleClose, jobChanged)) {
        Reach(AudioOutputStep::IdleClose);
        lock.unlock();
        CloseDevice();
        lock.lock();
    }
    m_seenNudge = m_nudge.load(std::memory_order_acquire);
}

bool AudioOutput::EnsureOutput(int rate, int channels)
{
    if (m_device && !m_onStandIn && DeviceGone()) {
        SaySoundLost();
        m_wantDefault = true;
        CloseDevice();
    }
    // The stand-in serves only until the default output opens: every play
    // tries that first.
    if (m_device && rate == m_deviceRate && channels == m_deviceChannels && !(m_onStandIn && m_wantDefault))
        return true;
    CloseDevice();
    if (OpenDefault(rate, channels)) {
        if (m_wantDefault)
            SaySoundBack();
        m_wantDefault = false;
        m_hadSound = true;
        return true;
    }
    // No sound card, a sound server not there (yet), or a driver with
    // nothing behind it: the silent driver keeps time like a real output, so
    // the player still works, and the default output is tried again later.
    if (!m_wantDefault) {
        if (m_hadSound)
            SaySoundLost();
        else
            SayPlayingSilently();
        m_wantDefault = true;
    }
    m_lastRetry = Clock::now();
    return OpenStandIn(rate, channels);
}

bool AudioOutput::OpenDefault(int rate, int channels)
{
    {
        std::lock_guard sdl(SdlLifecycle());
        if (m_onStandIn) {
            // Back to the driver the user's settings pick.
            SDL_QuitSubSystem(SDL_INIT_AUDIO);
            SDL_ResetHint(SDL_HINT_AUDIODRIVER);
            m_sdlStarted = false;
            m_onStandIn = false;
        }
        if (!m_sdlStarted) {
            SDL_SetMainReady();
            // SDL's audio brings up its event system, which would otherwise turn
            // Ctrl+C and SIGTERM into events nobody reads: the program could no
            // longer be interrupted once it had played.
            SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
            m_sdlStarted = SDL_InitSubSystem(SDL_INIT_AUDIO) == 0;
        }
    }
    if (!m_sdlStarted || !Reach(AudioOutputStep::OpenDefault) || !OpenDevice(rate, channels))
        return false;
    Reach(AudioOutputStep::DefaultOpened);
    return true;
}

bool AudioOutput::OpenStandIn(int rate, int channels)
{
    {
        std::lock_guard sdl(SdlLifecycle());
        if (m_sdlStarted)
            SDL_QuitSubSystem(SDL_INIT_AUDIO);
        SDL_SetHintWithPriority(SDL_HINT_AUDIODRIVER, "dummy", SDL_HINT_OVERRIDE);
        m_onStandIn = true;
        m_sdlStarted = SDL_InitSubSystem(SDL_INIT_AUDIO) == 0;
    }
    return m_sdlStarted && OpenDevice(rate, channels);
}

bool AudioOutput::OpenDevice(int rate, int channels)
{
    // No output is open, so no callback reads the ring while it is made.
    m_ringFrames = kRingFrames;
    m_ring.assign(m_ringFrames * static_cast<std::size_t>(channels), 0);
    m_deviceRate = rate;
    m_deviceChannels = channels;
    if (!Reach(AudioOutputStep::OpenDevice))
        return false;

    SDL_AudioSpec want{};
    want.freq = rate;
    want.format = AUDIO_S16SYS;
    want.channels = static_cast<Uint8>(channels);
    want.samples = kCallbackFrames;
    want.callback = &AudioOutput::Callback;
    want.userdata = this;
    SDL_AudioSpec have{};
    // No changes allowed: SDL converts to whatever the hardware takes, so
    // the callback always counts frames of the file's own rate.
    std::lock_guard sdl(SdlLifecycle());
    m_device = SDL_OpenAudioDevice(nullptr, 0, &want, &have, 0);
    m_paused = true;
    return m_device != 0;
}

void AudioOutput::CloseDevice()
{
    if (m_device) {
        std::lock_guard sdl(SdlLifecycle());
        SDL_CloseAudioDevice(m_device);
        m_device = 0;
    }
}

void AudioOutput::QuitSdl()
{
    std::lock_guard sdl(SdlLifecycle());
    if (m_sdlStarted)
        SDL_QuitSubSystem(SDL_INIT_AUDIO);
    m_sdlStarted = false;
    // The stand-in's choice of driver is this output's alone.
    if (m_onStandIn)
        SDL_ResetHint(SDL_HINT_AUDIODRIVER);
    m_onStandIn = false;
}

bool AudioOutput::DeviceGone()
{
    return !Reach(AudioOutputStep::DeviceCheck) || SDL_GetAudioDeviceStatus(m_device) == SDL_AUDIO_STOPPED;
}

bool AudioOutput::Stalled(std::chrono::steady_clock::time_point now)
{
    const std::uint64_t handedOut = m_handedOut.load(std::memory_order_acquire);
    const bool audioWaits = m_running.load(std::memory_order_acquire) &&
                            SDL_GetAudioDeviceStatus(m_device) == SDL_AUDIO_PLAYING &&
                            m_written.load(std::memory_order_acquire) > m_read.load(std::memory_order_acquire) &&
                            handedOut < m_limit.load(std::memory_order_acquire);
    if (!audioWaits || handedOut != m_seenHandedOut) {
        m_seenHandedOut = handedOut;
        m_seenSince = now;
        return false;
    }
    return now - m_seenSince > kStallLimit;
}

void SetAudioOutputStepHook(AudioOutput& output, std::function<bool(AudioOutputStep)> hook)
{
    output.m_stepHook = std::move(hook);
}

}  // namespace playback
