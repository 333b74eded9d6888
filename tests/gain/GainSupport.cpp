/*
 * Builds the MPEG audio fixtures the gain tests share, and helpers that inspect, rewrite or damage
 * those files. Each song kind's PCM is synthesised the same way every run, written as WAV and
 * encoded with lame. A Layer II file and a free-format file are also made from the cbr128 WAV, and
 * SongDir builds the folder through FixturesMadeOnce on first use and caches its path. The frame
 * helpers read a whole file, skip a leading ID3v2 tag and trailing ID3v1/APEv2 tags, and walk
 * frame headers back to back. GlobalGains, ForceGlobalGains and DamageFrameCrc then read or patch
 * fields in that buffer, and the remaining functions wrap the cut binary, mp3gain, ffmpeg, mutagen
 * and TagLib.
 */
#include "GainSupport.h"

#include <taglib/id3v2tag.h>
#include <taglib/mpegfile.h>
#include <taglib/textidentificationframe.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <stdexcept>
#include <sys/file.h>
#include <unistd.h>

#include "mp3/FrameHeader.h"
#include "mp3/InfoFrame.h"
#include "mp3/SideInfo.h"
#include "TestSupport.h"

namespace fs = std::filesystem;

namespace {

// Bump when a song changes, so that an old folder is not reused.
constexpr const char* kSongsVersion = "gain-songs-v2";
constexpr std::uint32_t kSongMs = 4000;

void Run(const std::string& command)
{
    std::string err;
    if (RunCommand(command, nullptr, &err) != 0)
        throw std::runtime_error("fixture command failed: " + command + "\n" + err);
}

std::vector<std::int16_t> SongPcm(const SongKind& kind)
{
    // Computed in 64 bits; e.g. 44100 Hz gives 176400 frames, so a stereo song holds 352800
    // interleaved samples.
    const std::uint64_t frames = std::uint64_t(kind.rate) * kSongMs / 1000;
    const auto channels = static_cast<std::uint64_t>(kind.channels);
    std::vector<std::int16_t> pcm(frames * channels);
    // A fixed seed makes the noise, and so every encoded song, identical from run to run.
    std::uint32_t noise = 12345;
    // Loud is pushed past full scale so it clips, Quiet sits far below it; Music and Tone keep
    // 1.0.
    const double scale = kind.content == SongKind::Content::Loud ? 2.5 : kind.content == SongKind::Content::Quiet ? 0.02 : 1.0;
    for (std::uint64_t i = 0; i < frames; ++i) {
        const double t = static_cast<double>(i) / kind.rate;
        const double swell = 0.55 + 0.45 * std::sin(2 * M_PI * 0.7 * t);
        for (std::uint64_t c = 0; c < channels; ++c) {
            double v;
            // The tone is the same 440 Hz sine at half scale in every channel, with no swell or
            // noise, so the channels are identical.
            if (kind.content == SongKind::Content::Tone) {
                v = 0.5 * std::sin(2 * M_PI * 440 * t);
            } else {
                // One generator state serves all channels, advancing once per sample in
                // interleaved order.
                noise = noise * 1664525u + 1013904223u;
                // The top 24 bits scaled to [0,1), centred and scaled, give hiss within about
                // ±0.02.
                const double hiss = (static_cast<double>(noise >> 8) / double(1u << 24) - 0.5) * 0.04;
                // Each channel gets its own pair of voices: channel 0 at 220 and 331 Hz, channel 1
                // at 250 and 554 Hz with a phase offset.
                v = swell * (0.3 * std::sin(2 * M_PI * (220 + 30 * double(c)) * t + 0.4 * double(c)) +
                             0.2 * std::sin(2 * M_PI * (331 + 223 * double(c)) * t)) +
                    hiss;
            }
            // The upper bound keeps v*32767 below 32767 after rounding, so the cast to int16 never
            // overflows even when Loud clips.
            v = std::clamp(v * scale, -1.0, 32767.0 / 32768.0);
            pcm[i * channels + c] = static_cast<std::int16_t>(std::lround(v * 32767));
        }
    }
    return pcm;
}

void MakeSongs(const std::string& dir)
{
    for (const SongKind& kind : SongKinds()) {
        const std::string wav = dir + "/" + kind.name + ".wav";
        WriteWav(wav, SongPcm(kind), kind.rate, kind.channels);
        std::string cmd = "lame --quiet";
        for (const auto& a : kind.lameArgs)
            cmd += " " + ShellQuote(a);
        // Each kind's mp3 goes next to its WAV under the kind's name, encoded with that kind's own
        // lame arguments.
        Run(cmd + " " + ShellQuote(wav) + " " + ShellQuote(dir + "/" + kind.name + ".mp3"));
    }
    // Both extra files are encoded from cbr128.wav, so they must be made before the WAV files are
    // removed below.
    Run("ffmpeg -v error -nostdin -i " + ShellQuote(dir + "/cbr128.wav") + " -c:a mp2 -b:a 192k -f mp2 " +
        ShellQuote(dir + "/layer2.mp3"));
    Run("lame --quiet --freeformat -b 200 " + ShellQuote(dir + "/cbr128.wav") + " " +
        ShellQuote(dir + "/freeformat.mp3"));
    for (const SongKind& kind : SongKinds())
        fs::remove(dir + "/" + kind.name + ".wav");
}

const std::string& SongDir()
{
    // The function-local static resolves the folder once per process; only the first call can run
    // MakeSongs through FixturesMadeOnce.
    static const std::string dir = FixturesMadeOnce(ORVIKTA_GAIN_SONGS, kSongsVersion, MakeSongs);
    return dir;
}

// One frame located in the file's bytes: its start, its length from the header, and the parsed
// header.
struct FileFrame {
    std::size_t offset;
    std::size_t size;
    mp3::FrameHeader header;
};

std::size_t LeadingTagSize(const std::vector<unsigned char>& b)
{
    if (b.size() < 10 || std::memcmp(b.data(), "ID3", 3) != 0)
        return 0;
    // The ID3v2 size is four 7-bit bytes after a 10-byte header; e.g. size bytes 00 00 02 01 give
    // 2<<7|1 = 257, so audio starts at 267.
    return 10 + (std::size_t(b[6] & 0x7F) << 21 | std::size_t(b[7] & 0x7F) << 14 | std::size_t(b[8] & 0x7F) << 7 |
                 (b[9] & 0x7F));
}

std::size_t AudioEnd(const std::vector<unsigned char>& b)
{
    std::size_t end = b.size();
    // A trailing ID3v1 tag is a fixed 128 bytes starting "TAG"; it is removed first because it
    // would follow an APE tag.
    if (end >= 128 && std::memcmp(&b[end - 128], "TAG", 3) == 0)
        end -= 128;
    if (end >= 32 && std::memcmp(&b[end - 32], "APETAGEX", 8) == 0) {
        // The APE footer's little-endian size field lies 12 bytes into the 32-byte footer; the
        // size counts the footer but not a header.
        const std::size_t size = std::size_t(b[end - 20]) | std::size_t(b[end - 19]) << 8 |
                                 std::size_t(b[end - 18]) << 16 | std::size_t(b[end - 17]) << 24;
        // Bit 7 of the flags' top byte marks a header, which adds 32 more; e.g. size 100 with a
        // header moves end back 132 bytes.
        end -= size + ((b[end - 9] & 0x80) ? 32 : 0);
    }
    return end;
}

// The frames one after the other from the first one after the tag; the
// fixtures hold no junk.
std::vector<FileFrame> Frames(const std::vector<unsigned char>& b)
{
    std::vector<FileFrame> frames;
    const std::size_t end = AudioEnd(b);
    for (std::size_t at = LeadingTagSize(b); at + 4 <= end;) {
        const auto h = mp3::ParseFrameHeader(&b[at]);
        // A header that fails to parse, a zero length (which would never advance), or a frame
        // running past the audio end stops the walk.
        if (!h || h->FrameBytes() == 0 || at + h->FrameBytes() > end)
            break;
        frames.push_back({at, h->FrameBytes(), *h});
        at += h->FrameBytes();
    }
    return frames;
}

bool IsInfoFrame(const std::vector<unsigned char>& b, const FileFrame& f)
{
    // Parsing succeeds only when the frame carries an Info tag.
    return mp3::ParseInfoFrame(f.header, &b[f.offset], f.size).has_value();
}

}  // namespace

const std::vector<SongKind>& SongKinds()
{
    using C = SongKind::Content;
    // The lame options pick CBR, VBR, mono, joint stereo, CRC protection (-p), MPEG-2 and 2.5
    // rates, and no Info tag (-t); content defaults to Music.
    static const std::vector<SongKind> kinds = {
        {"cbr128", 44100, 2, {"-b", "128"}},
        {"vbr", 44100, 2, {"-V", "2"}},
        {"mono", 44100, 1, {"-b", "64", "-m", "m"}},
        {"tone_joint", 44100, 2, {"-b", "128", "-m", "j"}, C::Tone},
        {"crc", 44100, 2, {"-p", "-b", "160"}},
        {"mpeg2", 22050, 2, {"-b", "64"}},
        {"mpeg25_mono", 11025, 1, {"-b", "24", "-m", "m"}},
        {"noinfo", 44100, 2, {"-b", "128", "-t"}},
        {"loud", 44100, 2, {"-b", "192"}, C::Loud},
        {"quiet", 44100, 2, {"-b", "128"}, C::Quiet},
    };
    return kinds;
}

std::string SongPath(const std::string& kindName)
{
    // An unknown name throws before SongDir is reached, so it never triggers building the songs.
    for (const SongKind& k : SongKinds()) {
        if (kindName == k.name)
            return SongDir() + "/" + kindName + ".mp3";
    }
    throw std::invalid_argument("no song kind " + kindName);
}

std::string Layer2Path()
{
    return SongDir() + "/layer2.mp3";
}

std::string FreeFormatPath()
{
    return SongDir() + "/freeformat.mp3";
}

CutRun RunCut(const std::vector<std::string>& args)
{
    // Every argument is shell-quoted so paths with spaces or quotes reach the binary unchanged.
    std::string cmd = ShellQuote(ORVIKTA_CUT);
    for (const auto& a : args)
        cmd += " " + ShellQuote(a);
    CutRun r;
    // RunCommand's return replaces the -1 default as the status.
    r.status = RunCommand(cmd, &r.out, &r.err);
    return r;
}

int RunOldTool(const std::vector<std::string>& args, const std::string& path)
{
    std::string cmd = "mp3gain -q";
    for (const auto& a : args)
        cmd += " " + ShellQuote(a);
    return RunCommand(cmd + " " + ShellQuote(path));
}

std::vector<unsigned char> AudioFrames(const std::string& path)
{
    const auto b = ReadBytes(path);
    const auto frames = Frames(b);
    if (frames.empty())
        return {};
    // Includes the first frame, and so an Info frame if present, and ends before any trailing
    // tags; a file with no walkable frame gives an empty vector.
    return std::vector<unsigned char>(b.begin() + long(frames.front().offset), b.begin() + long(AudioEnd(b)));
}

std::vector<unsigned char> FramesAfterFirst(const std::string& path)
{
    const auto b = ReadBytes(path);
    const auto frames = Frames(b);
    if (frames.empty())
        return {};
    // Starts right after the first frame, so Info frame edits are excluded from the comparison.
    const std::size_t from = frames.front().offset + frames.front().size;
    return std::vector<unsigned char>(b.begin() + long(from), b.begin() + long(AudioEnd(b)));
}

std::vector<int> GlobalGains(const std::string& path)
{
    const auto b = ReadBytes(path);
    std::vector<int> gains;
    const auto frames = Frames(b);
    for (std::size_t i = 0; i < frames.size(); ++i) {
        const FileFrame& f = frames[i];
        // Only the first frame can hold the Info tag, so only it is checked.
        if (i == 0 && IsInfoFrame(b, f))
            continue;
        const mp3::SideInfo side = mp3::ParseSideInfo(f.header, &b[f.offset]);
        // Values come out frame by frame, then granule, then channel; e.g. two granules of two
        // channels give four values per frame.
        for (int g = 0; g < side.granules; ++g)
            for (int c = 0; c < side.channels; ++c)
                gains.push_back(side.gr[g][c].globalGain);
    }
    return gains;
}

void ForceGlobalGains(const std::string& path, const std::vector<int>& values)
{
    auto b = ReadBytes(path);
    const auto frames = Frames(b);
    std::size_t next = 0;
    for (std::size_t i = 0; i < frames.size(); ++i) {
        const FileFrame& f = frames[i];
        if (i == 0 && IsInfoFrame(b, f))
            continue;
        const mp3::SideInfo side = mp3::ParseSideInfo(f.header, &b[f.offset]);
        for (int g = 0; g < side.granules; ++g)
            for (int c = 0; c < side.channels; ++c)
                mp3::SetGlobalGain(&b[f.offset], side.gr[g][c],
                                   static_cast<std::uint8_t>(values[next++ % values.size()]));
        // The CRC is recomputed after all fields of the frame are patched, so the frame's CRC
        // stays valid after its side info changes.
        mp3::UpdateFrameCrc(f.header, &b[f.offset]);
    }
    WriteBytes(path, b);
}

std::vector<float> FfmpegFloats(const std::string& path)
{
    TempDir scratch;
    const std::string raw = scratch / "decoded.f32";
    // Only the first audio stream is decoded, as raw little-endian 32-bit floats into a scratch
    // file.
    Run("ffmpeg -v error -nostdin -i " + ShellQuote(path) + " -map 0:a:0 -f f32le -acodec pcm_f32le " +
        ShellQuote(raw));
    const auto bytes = ReadBytes(raw);
    // Trailing bytes that do not fill a whole float are dropped.
    std::vector<float> samples(bytes.size() / 4);
    std::memcpy(samples.data(), bytes.data(), samples.size() * 4);
    return samples;
}

double FfmpegPeak(const std::string& path)
{
    double peak = 0;
    for (const float v : FfmpegFloats(path))
        peak = std::max(peak, std::fabs(double(v)));
    // An empty decode gives 0.
    return peak;
}

std::vector<std::string> TxxxFrames(const std::string& path)
{
    std::vector<std::string> lines;
    // The false skips reading audio properties; ID3v2Tag(false) returns null rather than creating
    // a tag when none exists.
    TagLib::MPEG::File file(path.c_str(), false);
    TagLib::ID3v2::Tag* tag = file.ID3v2Tag(false);
    if (!tag)
        return lines;
    for (const auto* frame : tag->frameList("TXXX")) {
        const auto* text = dynamic_cast<const TagLib::ID3v2::UserTextIdentificationFrame*>(frame);
        if (!text)
            continue;
        const TagLib::StringList fields = text->fieldList();
        // The first field repeats the description, so the value is the second; a frame without one
        // yields "DESCRIPTION=".
        lines.push_back(text->description().to8Bit(true) + "=" + (fields.size() > 1 ? fields[1].to8Bit(true) : ""));
    }
    return lines;
}

std::string CopyTo(const std::string& from, const std::string& to)
{
    // Overwrites any existing file; returning the destination lets a caller copy and use the path
    // in one expression.
    fs::copy_file(from, to, fs::copy_options::overwrite_existing);
    return to;
}

R128 FfmpegLoudness(const std::string& path)
{
    std::string out, err;
    // The exit status is ignored; a failed run shows up as a missing summary below.
    RunCommand("ffmpeg -hide_banner -nostats -nostdin -i " + ShellQuote(path) +
                   " -af ebur128=peak=true -f null -",
               &out, &err);
    R128 r;
    // The summary comes last: "I: -18.0 LUFS" and, under "True peak:", "Peak: -1.2 dBFS".
    const std::size_t summary = err.rfind("Summary:");
    if (summary == std::string::npos)
        throw std::runtime_error("ffmpeg's ebur128 printed no summary for " + path);
    const std::string tail = err.substr(summary);
    const std::size_t i = tail.find("I:");
    // "Peak:" is searched from "True peak:" on; if that heading is missing the search starts at
    // npos and fails, so the error below is raised.
    const std::size_t peak = tail.find("Peak:", tail.find("True peak:"));
    if (i == std::string::npos || peak == std::string::npos)
        throw std::runtime_error("unexpected ebur128 summary: " + tail);
    // stod skips the leading space and stops at the unit; e.g. " -18.0 LUFS" gives -18.0.
    r.integrated = std::stod(tail.substr(i + 2));
    r.truePeakDb = std::stod(tail.substr(peak + 5));
    return r;
}

std::string MutagenKeys(const std::string& path)
{
    std::string out, err;
    const int status = RunCommand("/usr/bin/python3 -c 'import sys; from mutagen.id3 import ID3; "
                                  "print(\"\\n\".join(sorted(ID3(sys.argv[1]).keys())))' " +
                                      ShellQuote(path),
                                  &out, &err);
    // A file mutagen cannot parse makes python exit non-zero, which surfaces here with its stderr.
    if (status != 0)
        throw std::runtime_error("mutagen could not read " + path + ": " + err);
    return out;
}

void DamageFrameCrc(const std::string& path, std::size_t frame)
{
    auto b = ReadBytes(path);
    const auto frames = Frames(b);
    // Frame counting starts after the leading tag, so an Info frame is frame 0.
    if (frame >= frames.size() || !frames[frame].header.crc)
        throw std::invalid_argument("no CRC-protected frame " + std::to_string(frame) + " in " + path);
    // The CRC is the two bytes after the 4-byte header; XOR with 0x5A flips four bits of its first
    // byte.
    b[frames[frame].offset + 4] ^= 0x5A;
    WriteBytes(path, b);
}
