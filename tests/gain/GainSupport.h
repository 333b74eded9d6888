#pragma once

// What the gain tests share: songs made once per build folder from PCM the
// tests write, the program and its peer (mp3gain) run on copies, and the
// parts of a file to compare.

#include <cstdint>
#include <string>
#include <vector>

struct SongKind {
    const char* name;
    int rate;
    int channels;
    std::vector<std::string> lameArgs;
    // The PCM: music-like (two voices, noise, a slow swell), one pure tone
    // in both channels (joint stereo then leaves the side channel empty), or
    // music scaled near full scale or far below it.
    enum class Content { Music, Tone, Loud, Quiet } content = Content::Music;
};
const std::vector<SongKind>& SongKinds();
// The song of a kind (made on first use, under a lock, and kept).
std::string SongPath(const std::string& kindName);
// Layer II audio named .mp3; a free-format stream; a text file.
std::string Layer2Path();
std::string FreeFormatPath();

struct CutRun {
    int status = -1;
    std::string out, err;
};
CutRun RunCut(const std::vector<std::string>& args);
// mp3gain with `args` on `path` (changed in place); its status.
int RunOldTool(const std::vector<std::string>& args, const std::string& path);

// The audio after the first frame: from the end of the first frame after the
// leading ID3v2 tag up to the trailing tags (APEv2, ID3v1).
std::vector<unsigned char> FramesAfterFirst(const std::string& path);
// The same with the first frame.
std::vector<unsigned char> AudioFrames(const std::string& path);

// Every global_gain of a file's frames after its Info frame, in order
// (frame, granule, channel), read with the frame module.
std::vector<int> GlobalGains(const std::string& path);
// Writes `values` over the global_gain fields of the file's frames after its
// Info frame, in turn and over again, renewing CRCs: a song whose gains sit
// at the edges of the field, as other encoders leave them.
void ForceGlobalGains(const std::string& path, const std::vector<int>& values);

// The largest |sample| of ffmpeg's floating-point decode (1.0 = full scale).
double FfmpegPeak(const std::string& path);
// One line per text: the file's ID3v2 TXXX frames as TagLib reads them
// ("DESCRIPTION=value"), in order.
std::vector<std::string> TxxxFrames(const std::string& path);

std::string CopyTo(const std::string& from, const std::string& to);

// ffmpeg's EBU R128 figures of a file (its ebur128 filter).
struct R128 {
    double integrated = 0;   // LUFS
    double truePeakDb = 0;   // dBTP
};
R128 FfmpegLoudness(const std::string& path);

// The ID3v2 frame keys as mutagen (a second, independent reader) names them,
// "TXXX:REPLAYGAIN_TRACK_GAIN" and so on, one per line.
std::string MutagenKeys(const std::string& path);

// Flips bits of the CRC of the file's `frame`-th frame (counted from the
// first after the leading tag), as damage would.
void DamageFrameCrc(const std::string& path, std::size_t frame);

// ffmpeg's floating-point decode of a file, interleaved (gapless trims honoured).
std::vector<float> FfmpegFloats(const std::string& path);
