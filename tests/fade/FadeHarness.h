#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "mp3/FrameHeader.h"
#include "mp3/SideInfo.h"

// What the fade tests measure with: decodes of a file by both decoders,
// levels in 20 ms windows against the source, and the frames of a file.

struct Pcm {
    int channels = 0;
    std::vector<std::int16_t> samples;  // interleaved
    std::size_t Frames() const { return channels ? samples.size() / std::size_t(channels) : 0; }
    // Frames [from, from + count), clamped to what there is.
    Pcm Range(std::size_t from, std::size_t count) const;
};

// The whole file as ffmpeg decodes it (delay and padding honoured).
Pcm DecodeWithFfmpeg(const std::string& path, int channels);
// The whole file as libmpg123 decodes it, gapless.
Pcm DecodeWithMpg123(const std::string& path);

// Level of `faded` against `source` (same length) in dB, per 20 ms window
// from the first frame; nullopt where the source is too quiet to tell.
std::vector<std::optional<double>> LevelsIn20ms(const Pcm& faded, const Pcm& source, int rate);

// Fixture PCM: two tones per channel, correlated between the channels (so
// that joint stereo picks mid/side), at a steady level; with `clicks`, a
// short burst every 370 ms, which makes the encoder switch to short blocks.
std::vector<std::int16_t> MakeFixturePcm(int rate, int channels, double seconds, bool clicks);

// One frame of a file, parsed with the frame module.
struct FileFrame {
    std::size_t offset = 0;
    std::vector<unsigned char> bytes;
    mp3::FrameHeader header;
    mp3::SideInfo side;
};
// The layer III frames of a file, after its ID3v2 tag; fixed bit rates only.
std::vector<FileFrame> ReadFrames(const std::string& path);
// The frame's bytes with every global_gain field and the CRC zeroed.
std::vector<unsigned char> WithoutGainsAndCrc(const FileFrame& frame);
