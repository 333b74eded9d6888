#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "platform/FileIo.h"

namespace decode {

class StreamDecoder;

// One MP3 file opened for decoding with libmpg123 (through decode::StreamDecoder,
// the reader the exact cut's checks use too): a fixed output format
// (the stream's own rate and channel count, signed 16-bit native-endian), an
// exact length, and sample-accurate seeking.
//
// Units: a "sample" is one sample per channel (the samples of all channels
// at one instant), counted from the first sample the file really holds: the
// encoder's delay and padding are trimmed when its header says how much they
// are. "Frame" means an MPEG frame only.
//
// Not thread-safe: one thread at a time. The audio device opens it on the
// user-interface thread and then hands it over to its decoder thread.
class SongDecoder {
public:
    static std::uint32_t SamplesToMs(std::uint64_t samples, int rate)
    {
        return static_cast<std::uint32_t>(samples * 1000 / std::uint64_t(rate));
    }
    // The sample at a millisecond: the first one at or after that instant,
    // so that SamplesToMs gives the same millisecond back. A play of
    // [from ms, to ms) and a cut of the same milliseconds hold the same
    // samples.
    static std::uint64_t MsToSamples(std::uint32_t ms, int rate)
    {
        return (std::uint64_t(ms) * std::uint64_t(rate) + 999) / 1000;
    }

    // How many consecutive MPEG frames of one format a file must start with
    // to count as MPEG audio. Noise holds a lone frame header now and then;
    // a run of them, each where the one before says the next begins, it
    // does not.
    static constexpr int kMinConsecutiveFrames = 4;

    // Opens `path` and checks that it holds MPEG audio. Returns nullptr when
    // the file cannot be read or does not start (after an optional ID3v2
    // tag) with a run of kMinConsecutiveFrames valid frames.
    //
    // Blocks while the length is determined. With an encoder (LAME/Info)
    // header this reads the first frames only; without one every frame header
    // of the file is read (some 20 ms for an hour of audio
    // from the page cache). The bitrate estimate is never used.
    static std::unique_ptr<SongDecoder> Open(const std::string& path);
    // The same from `fd`, a file the caller opened and closes (read through
    // a duplicate of it).
    static std::unique_ptr<SongDecoder> Open(int fd);

    ~SongDecoder();
    SongDecoder(const SongDecoder&) = delete;
    SongDecoder& operator=(const SongDecoder&) = delete;

    int SampleRate() const { return m_rate; }
    int Channels() const { return m_channels; }
    // Bytes of one sample of every channel, interleaved.
    std::size_t BytesPerSample() const { return std::size_t(m_channels) * sizeof(std::int16_t); }
    // Exact number of samples the file plays.
    std::uint64_t LengthSamples() const { return m_lengthSamples; }
    // The same length in whole milliseconds, rounded down.
    std::uint32_t LengthMs() const { return SamplesToMs(m_lengthSamples, m_rate); }

    // Moves the read position to `sample` (clamped to the length).
    // Sample-accurate. Returns false when the decoder refuses.
    bool Seek(std::uint64_t sample);

    // Decodes up to `maxSamples` samples of every channel, interleaved, into `out`.
    // Returns how many were written; 0 at the end of the stream or on an
    // error the decoder cannot skip.
    std::size_t Read(std::int16_t* out, std::size_t maxSamples);

private:
    SongDecoder() = default;
    bool Init(platform::FileDescriptor fd);

    platform::FileDescriptor m_fd;
    std::unique_ptr<decode::StreamDecoder> m_reader;
    int m_rate = 0;
    int m_channels = 0;
    std::uint64_t m_lengthSamples = 0;
};

}  // namespace decode
