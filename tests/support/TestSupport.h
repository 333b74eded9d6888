#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

// A private temporary folder, removed with everything in it at scope exit.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::string& path() const { return m_path; }
    std::string operator/(const std::string& name) const { return m_path + "/" + name; }

private:
    std::string m_path;
};

// 16-bit PCM whose content the test knows: a sine at `hz1` up to `changeAtMs`,
// then a sine at `hz2` (a change of pitch marks a known time).
struct ToneParams {
    int sampleRate = 44100;
    int channels = 2;
    std::uint32_t durationMs = 5000;
    double hz1 = 440.0;
    double hz2 = 440.0;
    std::uint32_t changeAtMs = 0xFFFFFFFF;
    double amplitude = 0.5;
};
std::vector<std::int16_t> MakeTonePcm(const ToneParams& tone);
void WriteWav(const std::string& path, const std::vector<std::int16_t>& samples, int sampleRate, int channels);

// Encodes a WAV with lame and the given extra arguments (e.g. {"-b","128"},
// {"-V2"}, {"--resample","22.05","-m","m"}). Fails the test if lame fails.
void EncodeMp3(const std::string& wavPath, const std::string& mp3Path, const std::vector<std::string>& lameArgs);
// WAV + lame in one step.
std::string MakeToneMp3(const std::string& mp3Path, const ToneParams& tone, const std::vector<std::string>& lameArgs);
// Any PCM the test wrote (interleaved), encoded once per build like the tones.
std::string MakeMp3(const std::string& mp3Path, const std::vector<std::int16_t>& pcm, int sampleRate, int channels,
                    const std::vector<std::string>& lameArgs);

// The folder `root`/`version`, made by `make` (given an empty folder of its
// own) the first time any test process asks for it; the processes ctest runs
// at once wait for each other under a lock, and a folder is named only once
// complete, so none of them sees half a set of fixtures.
std::string FixturesMadeOnce(const std::string& root, const std::string& version,
                             const std::function<void(const std::string& folder)>& make);

std::vector<unsigned char> ReadBytes(const std::string& path);
// `count` bytes of `bytes` from `from`.
std::vector<unsigned char> Slice(const std::vector<unsigned char>& bytes, std::uint64_t from, std::uint64_t count);
void WriteBytes(const std::string& path, const std::vector<unsigned char>& bytes);
void WriteBytes(const std::string& path, const std::string& bytes);

// An ID3v2.3 tag of exactly `totalSize` bytes (header included), holding a
// picture frame of filler bytes, as cover art would.
std::vector<unsigned char> MakeId3v2Tag(std::uint32_t totalSize, bool footer = false);

// Runs a command line through /bin/sh; returns its exit status, stdout in `out`.
int RunCommand(const std::string& command, std::string* out = nullptr, std::string* err = nullptr);
// Quotes a string for /bin/sh.
std::string ShellQuote(const std::string& s);
