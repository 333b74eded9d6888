/*
 * Test helpers that turn MP3 files into comparable data. Decodes come as interleaved 16-bit PCM,
 * through an ffmpeg process or through decode::SongDecoder, and Pcm::Range cuts out the stretch
 * that matches a cut. LevelsIn20ms compares a faded decode with the source's in 20 ms windows.
 * MakeFixturePcm builds a repeatable signal to encode. ReadFrames splits a file into layer III
 * frames with parsed side info, and WithoutGainsAndCrc masks the fields a fade may change, so that
 * frames can be compared byte for byte.
 */
#include "FadeHarness.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "decode/SongDecoder.h"
#include "fade/FadeLevels.h"
#include "save/SegmentWriter.h"
#include "TestSupport.h"

using namespace save;

// Both ends are clamped to the frame count, so a range past the end comes back short or empty:
// with 100 frames, from 90 and count 20 give frames 90–99.
Pcm Pcm::Range(std::size_t from, std::size_t count) const
{
    Pcm out;
    out.channels = channels;
    const std::size_t a = std::min(from, Frames());
    const std::size_t b = std::min(Frames(), a + count);
    out.samples.assign(samples.begin() + static_cast<long>(a * std::size_t(channels)),
                       samples.begin() + static_cast<long>(b * std::size_t(channels)));
    return out;
}

Pcm DecodeWithFfmpeg(const std::string& path, int channels)
{
    TempDir dir;
    const std::string raw = dir / "pcm.raw";
    std::string err;
    const std::string cmd = "ffmpeg -nostdin -v error -i " + ShellQuote(path) + " -f s16le -acodec pcm_s16le -ac " +
                            std::to_string(channels) + " " + ShellQuote(raw);
    // A failed ffmpeg run is recorded as a test failure, but decoding goes on with whatever bytes
    // the raw file holds.
    EXPECT_EQ(RunCommand(cmd, nullptr, &err), 0) << cmd << "\n" << err;
    const auto bytes = ReadBytes(raw);
    Pcm pcm;
    pcm.channels = channels;
    pcm.samples.resize(bytes.size() / 2);
    for (std::size_t i = 0; i < pcm.samples.size(); ++i)
        pcm.samples[i] = static_cast<std::int16_t>(bytes[2 * i] | (bytes[2 * i + 1] << 8));
    return pcm;
}

Pcm DecodeWithMpg123(const std::string& path)
{
    Pcm pcm;
    const auto decoder = decode::SongDecoder::Open(path);
    EXPECT_TRUE(decoder) << path;
    // If the file cannot be opened, the result is an empty Pcm with its default channel count.
    if (!decoder)
        return pcm;
    pcm.channels = decoder->Channels();
    std::vector<std::int16_t> buffer(4096 * std::size_t(pcm.channels));
    // Read takes a count of frames, not samples, and the loop stops when it returns 0.
    while (const std::size_t n = decoder->Read(buffer.data(), 4096))
        pcm.samples.insert(pcm.samples.end(), buffer.begin(), buffer.begin() + static_cast<long>(n * std::size_t(pcm.channels)));
    return pcm;
}

std::vector<std::optional<double>> LevelsIn20ms(const Pcm& faded, const Pcm& source, int rate)
{
    EXPECT_EQ(faded.samples.size(), source.samples.size());
    const std::size_t frames = std::min(faded.Frames(), source.Frames());
    // The window is rounded to the nearest sample: 44100 Hz gives 882, and 11025 Hz gives (220500
    // + 500) / 1000 = 221.
    return fade::RelativeLevels(faded.samples.data(), source.samples.data(), frames, faded.channels,
                               std::size_t((rate * 20 + 500) / 1000));
}

std::vector<std::int16_t> MakeFixturePcm(int rate, int channels, double seconds, bool clicks)
{
    const auto frames = static_cast<std::size_t>(seconds * rate);
    std::vector<std::int16_t> pcm(frames * std::size_t(channels));
    // The fixed seed gives every run the same noise, so each encode of a kind is the same.
    std::mt19937 rng(7);
    std::uniform_real_distribution<double> noise(-1.0, 1.0);
    // At 44100 Hz a click starts every 16317 frames and lasts 132 + 1 = 133 frames, decaying
    // linearly.
    const auto clickEvery = static_cast<std::size_t>(0.37 * rate);
    const auto clickLength = static_cast<std::size_t>(0.003 * rate) + 1;
    for (std::size_t f = 0; f < frames; ++f) {
        const double t = double(f) / rate;
        const double low = std::sin(2 * M_PI * 330 * t);
        const double high = std::sin(2 * M_PI * 1250 * t);
        double burst = 0;
        if (clicks && f % clickEvery < clickLength)
            burst = 0.6 * noise(rng) * (1.0 - double(f % clickEvery) / double(clickLength));
        const double left = 0.30 * low + 0.12 * high + burst;
        const double right = 0.26 * std::sin(2 * M_PI * 330 * t + 0.4) + 0.08 * std::sin(2 * M_PI * 700 * t) + burst;
        pcm[f * std::size_t(channels)] = static_cast<std::int16_t>(std::lround(left * 32767));
        if (channels == 2)
            pcm[f * 2 + 1] = static_cast<std::int16_t>(std::lround(right * 32767));
    }
    return pcm;
}

std::vector<FileFrame> ReadFrames(const std::string& path)
{
    const auto bytes = ReadBytes(path);
    std::vector<FileFrame> frames;
    // The scan skips a leading tag and stops at the first header that is not layer III or at a
    // truncated frame.
    std::size_t at = LeadingTagSize(bytes.data(), bytes.size());
    while (at + 4 <= bytes.size()) {
        const auto header = mp3::ParseFrameHeader(bytes.data() + at);
        if (!header || header->layer != 3)
            break;
        const std::size_t size = header->FrameBytes();
        if (size == 0 || at + size > bytes.size())
            break;
        FileFrame frame;
        frame.offset = at;
        frame.bytes = Slice(bytes, at, size);
        frame.header = *header;
        frame.side = mp3::ParseSideInfo(*header, frame.bytes.data());
        frames.push_back(std::move(frame));
        at += size;
    }
    return frames;
}

std::vector<unsigned char> WithoutGainsAndCrc(const FileFrame& frame)
{
    std::vector<unsigned char> bytes = frame.bytes;
    for (int g = 0; g < frame.side.granules; ++g)
        for (int c = 0; c < frame.side.channels; ++c)
            mp3::SetGlobalGain(bytes.data(), frame.side.gr[g][c], 0);
    // The CRC sits in bytes 4 and 5, right after the 4-byte header.
    if (frame.header.crc)
        bytes[4] = bytes[5] = 0;
    return bytes;
}
