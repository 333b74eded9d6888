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
// How often a play on the stand-in tries the default output again after a
// loss, until it opens.
constexpr auto kRetryInterval = std::chrono::seconds(3);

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
        m_active = false;
    }
    Nudge();
    if (m_thread.joinable())
        m_thread.join();
    CloseDevice();
    if (m_sdlStarted)
        SDL_QuitSubSystem(SDL_INIT_AUDIO);
    // The stand-in's choice of driver is this output's alone.
    if (m_onStandIn)
        SDL_ResetHint(SDL_HINT_AUDIODRIVER);
}

bool AudioOutput::Play(std::shared_ptr<decode::SongDecoder> decoder, std::uint64_t fromSample, std::uint64_t toSample)
{
    bool started = false;
    {
        std::lock_guard lock(m_mutex);
        // The play in progress is over whatever happens below, before the
        // ring may be reallocated for another format.
        EndJob();
        started = Start(std::move(decoder), fromSample, toSample);
    }
    Nudge();
    return started;
}

bool AudioOutput::Start(std::shared_ptr<decode::SongDecoder> decoder, std::uint64_t fromSample, std::uint64_t toSample)
{
    if (!EnsureDevice(decoder->SampleRate(), decoder->Channels()))
        return false;
    SDL_LockAudioDevice(m_device);
    m_written.store(0, std::memory_order_relaxed);
    m_read.store(0, std::memory_order_relaxed);
    m_handedOut.store(0, std::memory_order_relaxed);
    m_limit.store(toSample - fromSample, std::memory_order_relaxed);
    m_ranOut.store(false, std::memory_order_relaxed);
    m_running.store(true, std::memory_order_relaxed);
    SDL_UnlockAudioDevice(m_device);

    m_decoder = std::move(decoder);
    m_fromSample = fromSample;
    m_toSample = toSample;
    m_decodedTo = fromSample;
    m_baseFrame = fromSample;
    m_streamEnded = false;
    m_needSeek = true;
    m_active = true;
    m_seenHandedOut = 0;
    m_seenSince = Clock::now();
    SDL_PauseAudioDevice(m_device, 0);
    if (!m_thread.joinable())
        m_thread = std::thread(&AudioOutput::DecoderLoop, this);
    return true;
}

void AudioOutput::Watch()
{
    {
        std::lock_guard lock(m_mutex);
        if (!m_device)
            return;
        const auto now = Clock::now();
        const bool playing = m_active && m_decoder;
        if (m_onStandIn) {
            if (!m_lost || !playing || now - m_lastRetry < kRetryInterval)
                return;
        } else {
            if (!DeviceGone() && !Stalled(now))
                return;
            SaySoundLost();
            m_lost = true;
            CloseDevice();
        }
        m_lastRetry = now;
        if (!playing)
            return;
        // The play goes on from where it is, on whatever output opens now.
        std::shared_ptr<decode::SongDecoder> decoder = m_decoder;
        const std::uint64_t from = PositionSamples();
        const std::uint64_t to = m_toSample;
        EndJob();
        if (from < to)
            Start(std::move(decoder), from, to);
    }
    Nudge();
}

void AudioOutput::Stop()
{
    {
        std::lock_guard lock(m_mutex);
        EndJob();
        if (m_device) {
            SDL_LockAudioDevice(m_device);
            m_running.store(false, std::memory_order_relaxed);
            SDL_UnlockAudioDevice(m_device);
            SDL_PauseAudioDevice(m_device, 1);
        }
    }
    Nudge();
}

void AudioOutput::EndJob()
{
    m_active = false;
    m_decoder.reset();
    ++m_generation;
}

void AudioOutput::ShortenRange(std::uint64_t limit)
{
    Reach(AudioOutputStep::StreamEnding);
    SDL_LockAudioDevice(m_device);
    m_limit.store(limit, std::memory_order_release);
    m_ranOut.store(true, std::memory_order_release);
    SDL_UnlockAudioDevice(m_device);
    Reach(AudioOutputStep::LimitShrunk);
}

void AudioOutput::Nudge()
{
    m_nudge.fetch_add(1, std::memory_order_release);
    m_nudge.notify_all();
    m_restWake.notify_all();
}

std::uint64_t AudioOutput::PositionSamples() const
{
    return m_baseFrame + m_handedOut.load(std::memory_order_acquire);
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
        // Wake the decoder only when it has something to do: room for half a
        // ring, or the end of the range to report.
        const std::uint64_t half = m_ringFrames / 2;
        if (given > 0 && ((available > half && available - given <= half) || given == left)) {
            m_nudge.fetch_add(1, std::memory_order_release);
            m_nudge.notify_one();
        }
    }
    std::memset(stream + given * frameBytes, 0, static_cast<std::size_t>(len) - given * frameBytes);
}

bool AudioOutput::EnsureDevice(int rate, int channels)
{
    if (m_device && !m_onStandIn && DeviceGone()) {
        SaySoundLost();
        m_lost = true;
        CloseDevice();
    }
    // After a loss the stand-in serves only until the default output opens.
    if (m_device && rate == m_deviceRate && channels == m_deviceChannels && !(m_lost && m_onStandIn))
        return true;
    CloseDevice();
    // No sound output from the start: the program stays silent.
    if (m_onStandIn && !m_lost)
        return m_sdlStarted && OpenDevice(rate, channels);
    if (OpenDefault(rate, channels)) {
        if (m_lost)
            SaySoundBack();
        m_lost = false;
        m_hadSound = true;
        return true;
    }
    // No sound card, or a driver with nothing behind it: the silent driver
    // keeps time like a real output, so the player still works. An output
    // that was there before (closed while idle, say) has been lost, and is
    // tried again later.
    if (m_hadSound && !m_lost) {
        SaySoundLost();
        m_lost = true;
    } else if (!m_lost) {
        SayPlayingSilently();
    }
    return OpenStandIn(rate, channels);
}

bool AudioOutput::OpenDefault(int rate, int channels)
{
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
    return m_sdlStarted && Reach(AudioOutputStep::OpenDefault) && OpenDevice(rate, channels);
}

bool AudioOutput::OpenStandIn(int rate, int channels)
{
    if (m_sdlStarted)
        SDL_QuitSubSystem(SDL_INIT_AUDIO);
    SDL_SetHintWithPriority(SDL_HINT_AUDIODRIVER, "dummy", SDL_HINT_OVERRIDE);
    m_onStandIn = true;
    m_sdlStarted = SDL_InitSubSystem(SDL_INIT_AUDIO) == 0;
    return m_sdlStarted && OpenDevice(rate, channels);
}

bool AudioOutput::OpenDevice(int rate, int channels)
{
    // A ring of another size: whatever the decoder thread holds is void.
    ++m_generation;
    m_ringFrames = kRingFrames;
    m_ring.assign(m_ringFrames * static_cast<std::size_t>(channels), 0);
    m_deviceRate = rate;
    m_deviceChannels = channels;
    m_running.store(false);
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
    m_device = SDL_OpenAudioDevice(nullptr, 0, &want, &have, 0);
    return m_device != 0;
}

void AudioOutput::CloseDevice()
{
    if (m_device) {
        SDL_CloseAudioDevice(m_device);
        m_device = 0;
    }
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

void AudioOutput::RestUntilNudged(std::unique_lock<std::mutex>& lock)
{
    const std::uint64_t generation = m_generation;
    const auto jobChanged = [&] { return m_quit || m_active || m_generation != generation; };
    lock.unlock();
    Reach(AudioOutputStep::Sleep);
    lock.lock();
    if (!m_device) {
        m_restWake.wait(lock, jobChanged);
        return;
    }
    if (m_restWake.wait_for(lock, kIdleClose, jobChanged))
        return;
    Reach(AudioOutputStep::IdleClose);
    CloseDevice();
}

void AudioOutput::DecoderLoop()
{
    std::vector<std::int16_t> chunk;
    std::size_t chunkFrames = 0, chunkUsed = 0;
    std::unique_lock lock(m_mutex, std::defer_lock);
    // Read before looking at the state, so that a nudge that comes in between
    // ends the wait at once instead of being lost.
    std::uint32_t seen = m_nudge.load(std::memory_order_acquire);
    auto sleepUntilNudged = [&] {
        lock.unlock();
        Reach(AudioOutputStep::Sleep);
        m_nudge.wait(seen, std::memory_order_acquire);
        seen = m_nudge.load(std::memory_order_acquire);
        lock.lock();
    };
    lock.lock();
    while (!m_quit) {
        if (!m_active) {
            RestUntilNudged(lock);
            continue;
        }
        const std::uint64_t generation = m_generation;
        const std::shared_ptr<decode::SongDecoder> decoder = m_decoder;
        const std::size_t channels = static_cast<std::size_t>(decoder->Channels());

        if (m_needSeek) {
            m_needSeek = false;
            chunkFrames = chunkUsed = 0;
            chunk.resize(kDecodeChunkFrames * channels);
            const std::uint64_t from = m_fromSample;
            lock.unlock();
            const bool sought = decoder->Seek(from);
            lock.lock();
            if (generation != m_generation)
                continue;
            if (!sought) {
                m_streamEnded = true;
                ShortenRange(0);
            }
            continue;
        }

        if (m_streamEnded || m_decodedTo >= m_toSample) {
            // Everything is in the ring; once it has been handed out, let the
            // output rest until the next play.
            if (m_handedOut.load(std::memory_order_acquire) >= m_limit.load(std::memory_order_acquire)) {
                SDL_PauseAudioDevice(m_device, 1);
                m_active = false;
                m_decoder.reset();
                Reach(AudioOutputStep::Rest);
                continue;
            }
            sleepUntilNudged();
            continue;
        }

        if (chunkUsed == chunkFrames) {
            lock.unlock();
            const std::size_t got = decoder->Read(chunk.data(), kDecodeChunkFrames);
            Reach(AudioOutputStep::AfterRead);
            lock.lock();
            if (generation != m_generation)
                continue;
            if (got == 0) {
                // The stream ended before the range did: the file is shorter
                // than its header says. What was decoded is all there is.
                m_streamEnded = true;
                ShortenRange(m_decodedTo - m_fromSample);
                continue;
            }
            chunkFrames = got;
            chunkUsed = 0;
        }

        const std::uint64_t written = m_written.load(std::memory_order_relaxed);
        const std::uint64_t space = m_ringFrames - (written - m_read.load(std::memory_order_acquire));
        if (space == 0) {
            sleepUntilNudged();
            continue;
        }
        const std::size_t count = static_cast<std::size_t>(
            std::min<std::uint64_t>({space, chunkFrames - chunkUsed, m_toSample - m_decodedTo}));
        Reach(AudioOutputStep::RingWrite);
        const std::size_t start = static_cast<std::size_t>(written % m_ringFrames);
        const std::size_t first = std::min(count, m_ringFrames - start);
        const std::int16_t* src = chunk.data() + chunkUsed * channels;
        std::memcpy(m_ring.data() + start * channels, src, first * channels * sizeof(std::int16_t));
        std::memcpy(m_ring.data(), src + first * channels, (count - first) * channels * sizeof(std::int16_t));
        m_written.store(written + count, std::memory_order_release);
        chunkUsed += count;
        m_decodedTo += count;
    }
}

void SetAudioOutputStepHook(AudioOutput& output, std::function<bool(AudioOutputStep)> hook)
{
    output.m_stepHook = std::move(hook);
}

}  // namespace playback
