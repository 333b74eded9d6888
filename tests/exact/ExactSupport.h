#pragma once

// What the exact-cut tests share: the fixture songs (made once per build
// folder and reused), the two reference decoders, and a reader for the
// frames and the Xing/Info + LAME header of a file, written from the format
// itself so that it checks the cutter rather than repeats it.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// One kind of source the cutter must cut exactly.
struct FixtureKind {
    const char* name;
    int rate;      // of the PCM written and of the MP3 (lame is pinned to it)
    int channels;
    std::vector<std::string> lameArgs;
    bool ffmpegReads;  // ffmpeg reads no free-format stream
    bool tagged;       // carries an ID3v2 tag with title, artist, album and cover art
};
const std::vector<FixtureKind>& FixtureKinds();
const FixtureKind& Kind(const std::string& name);

// Length of every fixture song, in milliseconds of PCM.
inline constexpr std::uint32_t kFixtureMs = 6000;

// The folder holding every fixture, made on first use (under a lock, so that
// parallel test processes make it once). Holds NAME.mp3 for each kind,
// layer2.mp2 (MPEG-1 layer II), switch.mp3 (a stream whose format changes
// half-way), notmp3.wav and cover.png.
const std::string& FixtureDir();
std::string FixturePath(const std::string& kindName);

// The fixtures' PCM: a rising chirp in one channel and a falling one in the
// other, under amplitude envelopes of their own, so that a shift by even one
// sample, a swapped channel or a gain change shows.
std::vector<std::int16_t> FixturePcm(int rate, int channels, std::uint32_t durationMs);

struct Pcm {
    int rate = 0;
    int channels = 0;
    std::vector<std::int16_t> samples;  // interleaved
    std::uint64_t Frames() const { return channels ? samples.size() / static_cast<unsigned>(channels) : 0; }
};
// ffmpeg's decode to 16-bit PCM; nullopt when ffmpeg fails.
std::optional<Pcm> DecodeWithFfmpeg(const std::string& path);
// libmpg123's decode with gapless trimming on; nullopt when it fails.
std::optional<Pcm> DecodeWithMpg123(const std::string& path);

// Sample index of a time text as the cutter must read it: seconds with
// decimals, M:SS(.fff) or H:MM:SS(.fff), times the rate, rounded half up,
// computed exactly from the digits.
std::uint64_t SampleAt(const std::string& time, int rate);

// A file's layout, read from its bytes.
struct FrameInfo {
    std::uint64_t offset = 0;
    std::uint32_t size = 0;
    std::uint32_t header = 0;
};
struct XingInfo {
    bool present = false;
    bool frameHasCrc = false;   // the Info frame's own protection bit
    std::string kind;           // "Xing" or "Info"
    std::uint32_t flags = 0;
    std::uint32_t frames = 0, bytes = 0;
    std::vector<unsigned char> toc;
    bool lame = false;
    std::string version;        // the 9-byte encoder string
    unsigned delay = 0, padding = 0;
    std::uint32_t musicLength = 0;
    std::uint16_t musicCrc = 0, computedMusicCrc = 0;  // over the audio after the Info frame
    std::uint16_t tagCrc = 0, computedCrc = 0;
    // Largest distance between a seek table entry and where the frame at
    // that share of the frames really starts, in 1/256 of the byte count.
    int tocError = 0;
};
struct Layout {
    std::uint64_t fileSize = 0;
    std::uint64_t id3v2Size = 0;   // the leading tag, 0 without one
    bool id3v1 = false;            // a 128-byte "TAG" block at the end
    std::vector<FrameInfo> frames; // every frame, the Xing/Info frame included
    bool framesReachEnd = false;   // frames follow each other up to the end (or the ID3v1 block)
    std::string error;             // why the walk stopped early
    int samplesPerFrame = 0;
    XingInfo xing;                 // of the first frame
    int framesWithStaleTag = 0;    // later frames that look like a Xing/Info frame
};
Layout ReadLayout(const std::string& path);

// CRC-16 as in the LAME tag (polynomial 0x8005, reflected, starting at 0).
std::uint16_t LameCrc16(const unsigned char* data, std::size_t size);

// Largest absolute difference between two sample runs of the same length.
int LargestDifference(const std::int16_t* a, const std::int16_t* b, std::size_t count);
