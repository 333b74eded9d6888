/*
 * Makes the fixture songs, decodes files with two reference decoders, turns time texts into sample
 * indices, and reads an MP3's frame layout straight from its bytes. FixtureDir builds the fixture
 * folder once per process by handing MakeFixtures to FixturesMadeOnce; MakeFixtures writes each
 * kind's PCM from FixturePcm, encodes it with lame, and then derives the extra files from those
 * outputs. ReadLayout walks frames with ParseHeader and uses NextFreeFrame where a header gives no
 * size. It then parses the first frame's Xing/Info and LAME fields and checks their CRCs with
 * LameCrc16 and their seek table against the frames it found.
 */
#include "ExactSupport.h"

#include "TestSupport.h"

#include <mpg123.h>

#include <cmath>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <sys/file.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

// Bump when a fixture changes, so that an old cached folder is not reused.
constexpr const char* kFixtureVersion = "songs-v2";

// Formats a rate in Hz as kHz without trailing zeros: 44100 gives "44" and remainder "100",
// trimmed to "1", so "44.1"; 8000 gives "8".
std::string RateArg(int rate)
{
    // lame takes kHz; pinning the rate stops it from resampling low bit rates.
    std::string text = std::to_string(rate / 1000);
    if (rate % 1000) {
        std::string frac = std::to_string(rate % 1000);
        // Restores leading zeros lost by to_string: 22050 leaves remainder 50, padded to "050" and
        // trimmed to "05", giving "22.05" rather than "22.5".
        frac.insert(0, 3 - frac.size(), '0');
        while (frac.back() == '0')
            frac.pop_back();
        text += "." + frac;
    }
    return text;
}

// A failing tool aborts fixture making with the command and its stderr, so a half-made folder is
// reported rather than silently used.
void Run(const std::string& command)
{
    std::string err;
    if (RunCommand(command, nullptr, &err) != 0)
        throw std::runtime_error("fixture command failed: " + command + "\n" + err);
}

// An eight-byte signature followed by 2000 bytes from a fixed formula, so the cover has the same
// bytes every time it is made.
std::vector<unsigned char> CoverArt()
{
    std::vector<unsigned char> png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    for (int i = 0; i < 2000; ++i)
        png.push_back(static_cast<unsigned char>((i * 37 + 11) % 253));
    return png;
}

void MakeFixtures(const std::string& dir)
{
    WriteBytes(dir + "/cover.png", CoverArt());
    for (const FixtureKind& kind : FixtureKinds()) {
        const std::string wav = dir + "/" + kind.name + ".wav";
        WriteWav(wav, FixturePcm(kind.rate, kind.channels, kFixtureMs), kind.rate, kind.channels);
        std::string cmd = "lame --quiet --noreplaygain --resample " + RateArg(kind.rate);
        for (const auto& a : kind.lameArgs)
            cmd += " " + ShellQuote(a);
        if (kind.tagged)
            cmd += " --id3v2-only --tt 'Exact title' --ta 'Exact artist' --tl 'Exact album' --tv TLEN=6000 --ti " +
                   ShellQuote(dir + "/cover.png");
        const std::string mp3 = dir + "/" + kind.name + ".mp3";
        Run(cmd + " " + ShellQuote(wav) + " " + ShellQuote(mp3));
        // Only kinds flagged ffmpegReads get a raw s16le reference decode beside the MP3.
        if (kind.ffmpegReads)
            Run("ffmpeg -v error -nostdin -i " + ShellQuote(mp3) + " -map 0:a:0 -f s16le -acodec pcm_s16le " +
                ShellQuote(dir + "/" + kind.name + ".ffmpeg.raw"));
    }
    // Layer II of the same music, named like an MP3 so only its frames tell.
    Run("ffmpeg -v error -nostdin -i " + ShellQuote(dir + "/cbr320.wav") + " -c:a mp2 -b:a 192k -f mp2 " +
        ShellQuote(dir + "/layer2.mp3"));
    // 44.1 kHz stereo, then 8 kHz mono: neither has a header that would describe the whole.
    auto first = ReadBytes(dir + "/noxing.mp3");
    const auto second = ReadBytes(dir + "/mono8k_8kbps.mp3");
    if (first.empty() || second.empty())
        throw std::runtime_error("the halves of switch.mp3 are missing");
    first.insert(first.end(), second.begin(), second.end());
    WriteBytes(dir + "/switch.mp3", first);
    // Renaming first keeps this WAV out of the removal loop; removing an already missing path
    // returns false instead of throwing.
    fs::rename(dir + "/cbr128.wav", dir + "/notmp3.wav");
    for (const FixtureKind& kind : FixtureKinds())
        fs::remove(dir + "/" + kind.name + ".wav");
}

// Reads four bytes big-endian; the caller must ensure p has four bytes behind it.
std::uint32_t Be32(const unsigned char* p)
{
    return std::uint32_t(p[0]) << 24 | std::uint32_t(p[1]) << 16 | std::uint32_t(p[2]) << 8 | p[3];
}

struct Header {
    bool valid = false;
    int version = 0;  // 3 MPEG-1, 2 MPEG-2, 0 MPEG-2.5
    int layer = 0;    // 1 = III
    bool crc = false;
    int bitrateIndex = 0;
    int rate = 0;
    bool padding = false;
    bool mono = false;
    std::uint32_t size = 0;  // 0 for free format: found from the next header
    // Bytes of side information after the 4-byte header (and after the CRC when present).
    int sideInfo = 0;
};

// Rejects a missing sync, the reserved version 1, any layer but III, bit-rate index 15 and rate
// index 3; those return valid = false. Frame size is 144000·kbps/rate for MPEG-1 and
// 72000·kbps/rate otherwise, plus the padding byte: 128 kbps at 44100 gives 417, or 418 with
// padding. A bit-rate index of 0 (free format) leaves size 0.
Header ParseHeader(std::uint32_t h)
{
    // Rows are indexed by the version field, so row 1 (reserved) is never read.
    static const int kRates[4][3] = {{11025, 12000, 8000}, {0, 0, 0}, {22050, 24000, 16000}, {44100, 48000, 32000}};
    static const int kMpeg1[15] = {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320};
    static const int kMpeg2[15] = {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160};
    Header r;
    // All eleven sync bits must be set.
    if ((h >> 21) != 0x7FF)
        return r;
    r.version = static_cast<int>((h >> 19) & 3);
    r.layer = static_cast<int>((h >> 17) & 3);
    // The protection bit is inverted: 0 means a 16-bit CRC follows the header.
    r.crc = ((h >> 16) & 1) == 0;
    r.bitrateIndex = static_cast<int>((h >> 12) & 15);
    const int rateIndex = static_cast<int>((h >> 10) & 3);
    if (r.version == 1 || r.layer != 1 || r.bitrateIndex == 15 || rateIndex == 3)
        return r;
    r.rate = kRates[r.version][rateIndex];
    r.padding = (h >> 9) & 1;
    r.mono = ((h >> 6) & 3) == 3;
    const bool mpeg1 = r.version == 3;
    r.sideInfo = mpeg1 ? (r.mono ? 17 : 32) : (r.mono ? 9 : 17);
    if (r.bitrateIndex) {
        const int kbps = mpeg1 ? kMpeg1[r.bitrateIndex] : kMpeg2[r.bitrateIndex];
        r.size = static_cast<std::uint32_t>((mpeg1 ? 144000 : 72000) * kbps / r.rate + (r.padding ? 1 : 0));
    }
    r.valid = true;
    return r;
}

// The fields every frame of one stream shares: sync, version, layer, CRC flag,
// bit-rate index (for free format) and sample rate.
constexpr std::uint32_t kFixedFree = 0xFFFFFC00u;

// The next free-format frame's start after the one at `pos`, confirmed by the
// header after it (a lone sync pattern inside main data is not a frame).
std::uint64_t NextFreeFrame(const std::vector<unsigned char>& b, std::uint64_t pos, const Header& h)
{
    // Scans for the next header whose fixed fields equal this frame's. The scan starts past the
    // header, the side info and one more byte, since no frame is shorter; MPEG-1 stereo starts at
    // pos+37.
    const std::uint32_t want = Be32(&b[pos]) & kFixedFree;
    auto matches = [&](std::uint64_t q) { return q + 4 <= b.size() && (Be32(&b[q]) & kFixedFree) == want; };
    for (std::uint64_t q = pos + 4 + static_cast<unsigned>(h.sideInfo) + 1; q + 4 <= b.size(); ++q) {
        if (!matches(q))
            continue;
        const std::uint64_t d = q - pos;
        // A candidate q at distance d is accepted when a header also sits d bytes further, give or
        // take one padding byte, or when the file has no room left to check.
        if (q + d - 1 + 4 > b.size() || matches(q + d) || matches(q + d + 1) || matches(q + d - 1))
            return q;
    }
    // No confirmed header means the frame runs to the end of the file, which the caller accepts as
    // the last frame.
    return b.size();
}

}  // namespace

// Fields are name, rate, channels, lame arguments, ffmpegReads, tagged. Only cbr128 carries a tag,
// and only freeformat is not read by ffmpeg. The static is built once, on first call.
const std::vector<FixtureKind>& FixtureKinds()
{
    static const std::vector<FixtureKind> kinds = {
        {"cbr128", 44100, 2, {"-b", "128"}, true, true},
        {"cbr320", 44100, 2, {"-b", "320"}, true, false},
        {"v0", 44100, 2, {"-V", "0"}, true, false},
        {"mono22k", 22050, 1, {"-b", "64", "-m", "m"}, true, false},
        {"stereo24k", 24000, 2, {"-b", "96"}, true, false},
        {"mono8k_8kbps", 8000, 1, {"-b", "8", "-m", "m"}, true, false},
        {"mpeg1_32kbps", 44100, 2, {"-b", "32"}, true, false},
        {"freeformat", 44100, 2, {"--freeformat", "-b", "200"}, false, false},
        {"crc", 44100, 2, {"-p", "-b", "160"}, true, false},
        {"noxing", 44100, 2, {"-b", "128", "-t"}, true, false},
        {"vbr_noxing", 44100, 2, {"-V", "2", "-t"}, true, false},
    };
    return kinds;
}

// Linear search by name; an unknown name throws invalid_argument.
const FixtureKind& Kind(const std::string& name)
{
    for (const auto& k : FixtureKinds())
        if (name == k.name)
            return k;
    throw std::invalid_argument("no fixture kind " + name);
}

const std::string& FixtureDir()
{
    // Later calls return the path stored by the first call in this process.
    static const std::string dir = FixturesMadeOnce(ORVIKTA_EXACT_FIXTURES, kFixtureVersion, MakeFixtures);
    return dir;
}

std::string FixturePath(const std::string& kindName)
{
    return FixtureDir() + "/" + kindName + ".mp3";
}

std::vector<std::int16_t> FixturePcm(int rate, int channels, std::uint32_t durationMs)
{
    const std::uint64_t frames = std::uint64_t(rate) * durationMs / 1000;
    const double seconds = durationMs / 1000.0;
    const double top = 0.4 * rate;  // below Nyquist at every rate
    std::vector<std::int16_t> pcm(frames * static_cast<unsigned>(channels));
    double phase[2] = {0, 0};
    for (std::uint64_t i = 0; i < frames; ++i) {
        const double t = static_cast<double>(i) / rate;
        const double x = t / seconds;
        const double hz[2] = {150 + (top - 150) * x * x, top - (top - 300) * x};
        const double env[2] = {0.15 + 0.6 * std::fabs(std::sin(2 * M_PI * 0.9 * t)),
                                0.1 + 0.5 * (0.5 + 0.5 * std::cos(2 * M_PI * 1.7 * t))};
        for (int c = 0; c < channels; ++c) {
            // Phase is accumulated rather than computed from t, so the sweep stays continuous
            // while its frequency changes.
            phase[c] += 2 * M_PI * hz[c] / rate;
            double v = env[c] * std::sin(phase[c]);
            if (channels == 1)  // mono carries both
                v = 0.5 * (v + env[1] * std::sin(phase[1] += 2 * M_PI * hz[1] / rate));
            pcm[i * static_cast<unsigned>(channels) + static_cast<unsigned>(c)] =
                static_cast<std::int16_t>(std::lround(v * 32767));
        }
    }
    return pcm;
}

// Rate and channels stay 0, as a raw decode carries no format; a trailing odd byte is dropped.
std::optional<Pcm> DecodeWithFfmpeg(const std::string& path)
{
    TempDir scratch;
    const std::string raw = scratch / "pcm.raw";
    std::string err;
    if (RunCommand("ffmpeg -v error -nostdin -i " + ShellQuote(path) + " -map 0:a:0 -f s16le -acodec pcm_s16le " +
                       ShellQuote(raw),
                   nullptr, &err) != 0)
        return std::nullopt;
    const auto bytes = ReadBytes(raw);
    Pcm pcm;
    pcm.samples.resize(bytes.size() / 2);
    std::memcpy(pcm.samples.data(), bytes.data(), pcm.samples.size() * 2);
    return pcm;
}

std::optional<Pcm> DecodeWithMpg123(const std::string& path)
{
    int err = MPG123_OK;
    // Closer closes and deletes the handle on every return below.
    mpg123_handle* mh = mpg123_new(nullptr, &err);
    if (!mh)
        return std::nullopt;
    struct Closer {
        mpg123_handle* h;
        ~Closer()
        {
            mpg123_close(h);
            mpg123_delete(h);
        }
    } closer{mh};
    // Gapless mode trims the encoder delay and padding that the LAME tag records.
    mpg123_param(mh, MPG123_ADD_FLAGS, MPG123_GAPLESS | MPG123_QUIET, 0);
    if (mpg123_open(mh, path.c_str()) != MPG123_OK)
        return std::nullopt;
    long rate = 0;
    int channels = 0, encoding = 0;
    if (mpg123_getformat(mh, &rate, &channels, &encoding) != MPG123_OK)
        return std::nullopt;
    // Clearing all formats and allowing only signed 16-bit at the first frame's rate and channels
    // makes every read deliver that format.
    mpg123_format_none(mh);
    if (mpg123_format(mh, rate, channels, MPG123_ENC_SIGNED_16) != MPG123_OK)
        return std::nullopt;
    Pcm pcm;
    pcm.rate = static_cast<int>(rate);
    pcm.channels = channels;
    std::vector<unsigned char> buffer(64 * 1024);
    for (;;) {
        size_t done = 0;
        const int r = mpg123_read(mh, buffer.data(), buffer.size(), &done);
        const std::size_t old = pcm.samples.size();
        // Bytes from a read are kept even when it reports DONE or NEW_FORMAT; any odd byte is
        // dropped.
        pcm.samples.resize(old + done / 2);
        std::memcpy(pcm.samples.data() + old, buffer.data(), done / 2 * 2);
        if (r == MPG123_DONE)
            break;
        if (r == MPG123_NEW_FORMAT) {
            long newRate = 0;
            int newChannels = 0;
            mpg123_getformat(mh, &newRate, &newChannels, &encoding);
            // A format change to another rate or channel count makes the whole decode nullopt.
            if (newRate != rate || newChannels != channels)
                return std::nullopt;
            continue;
        }
        if (r != MPG123_OK)
            return std::nullopt;
    }
    return pcm;
}

// For "1:02.5" at 44100: minutes 1 become 60 s, plus 2 gives 62; fraction "5" with scale 10 gives
// num 625. The result is (625·44100·2+10)/20 = 2756250. Adding scale before halving rounds halves
// up: 1.5 samples becomes 2.
std::uint64_t SampleAt(const std::string& time, int rate)
{
    std::vector<std::string> parts;
    std::size_t from = 0;
    for (std::size_t colon; (colon = time.find(':', from)) != std::string::npos; from = colon + 1)
        parts.push_back(time.substr(from, colon - from));
    parts.push_back(time.substr(from));
    // Hours and minutes as minutes, then everything as whole seconds.
    std::uint64_t seconds = 0;
    for (std::size_t i = 0; i + 1 < parts.size(); ++i)
        seconds = seconds * 60 + std::stoull(parts[i]);
    seconds *= parts.size() > 1 ? 60u : 1u;
    const std::string& last = parts.back();
    const auto dot = last.find('.');
    const std::string intPart = last.substr(0, dot);
    const std::string frac = dot == std::string::npos ? "" : last.substr(dot + 1);
    // An empty integer part, as in ".5", counts as 0 seconds.
    seconds += intPart.empty() ? 0 : std::stoull(intPart);
    // The time is exactly num / scale seconds.
    unsigned __int128 scale = 1;
    for (std::size_t i = 0; i < frac.size(); ++i)
        scale *= 10;
    unsigned __int128 num = static_cast<unsigned __int128>(seconds) * scale;
    if (!frac.empty())
        num += std::stoull(frac);
    return static_cast<std::uint64_t>((num * static_cast<unsigned>(rate) * 2 + scale) / (2 * scale));
}

// Processes each byte low bit first, eight shift steps per byte; empty input gives 0.
std::uint16_t LameCrc16(const unsigned char* data, std::size_t size)
{
    std::uint16_t crc = 0;
    for (std::size_t i = 0; i < size; ++i) {
        crc = static_cast<std::uint16_t>(crc ^ data[i]);
        for (int bit = 0; bit < 8; ++bit)
            crc = static_cast<std::uint16_t>(crc & 1 ? (crc >> 1) ^ 0xA001 : crc >> 1);
    }
    return crc;
}

Layout ReadLayout(const std::string& path)
{
    const auto b = ReadBytes(path);
    Layout l;
    l.fileSize = b.size();
    if (b.size() >= 10 && std::memcmp(b.data(), "ID3", 3) == 0) {
        // The ID3v2 size is four 7-bit bytes plus the 10-byte header, plus 10 more when a footer
        // is flagged. Bytes 00 00 02 01 give 257+10 = 267.
        l.id3v2Size = (std::uint64_t(b[6] & 0x7F) << 21 | std::uint64_t(b[7] & 0x7F) << 14 |
                       std::uint64_t(b[8] & 0x7F) << 7 | (b[9] & 0x7F)) +
                      10 + ((b[5] & 0x10) ? 10 : 0);
    }
    std::uint64_t pos = l.id3v2Size;
    Header first;
    // The walk stops at an ID3v1 block filling exactly the last 128 bytes, a bad header, a change
    // of version, rate or channel mode, or a frame running past the end. Bit-rate changes are
    // allowed.
    while (pos + 4 <= b.size()) {
        if (b.size() - pos == 128 && std::memcmp(&b[pos], "TAG", 3) == 0) {
            l.id3v1 = true;
            break;
        }
        const Header h = ParseHeader(Be32(&b[pos]));
        if (!h.valid) {
            l.error = "no frame header at byte " + std::to_string(pos);
            break;
        }
        if (!l.frames.empty() && (h.version != first.version || h.rate != first.rate || h.mono != first.mono)) {
            l.error = "format changes at byte " + std::to_string(pos);
            break;
        }
        if (l.frames.empty())
            first = h;
        std::uint64_t next = h.size ? pos + h.size : NextFreeFrame(b, pos, h);
        if (next > b.size()) {
            l.error = "last frame cut short at byte " + std::to_string(pos);
            break;
        }
        l.frames.push_back({pos, static_cast<std::uint32_t>(next - pos), Be32(&b[pos])});
        pos = next;
    }
    l.framesReachEnd = l.error.empty() && (pos == b.size() || l.id3v1);
    if (l.frames.empty())
        return l;
    // Layer III holds 1152 samples per frame in MPEG-1 and 576 in MPEG-2 and 2.5.
    l.samplesPerFrame = first.version == 3 ? 1152 : 576;

    // A tag sits right after the side information; LAME puts it there even
    // when the frame carries a CRC, so both places are looked at.
    auto tagAt = [&](const FrameInfo& f, bool crc, int side) -> std::optional<std::uint64_t> {
        // Tries the offset after a CRC first, then the offset without one.
        for (std::uint64_t at : {f.offset + 4 + static_cast<unsigned>(side) + (crc ? 2u : 0u),
                                 f.offset + 4 + static_cast<unsigned>(side)}) {
            if (at + 4 <= f.offset + f.size &&
                (std::memcmp(&b[at], "Xing", 4) == 0 || std::memcmp(&b[at], "Info", 4) == 0))
                return at;
        }
        return std::nullopt;
    };
    const FrameInfo& f0 = l.frames.front();
    if (const auto at = tagAt(f0, first.crc, first.sideInfo)) {
        XingInfo& x = l.xing;
        x.present = true;
        x.frameHasCrc = first.crc;
        x.kind.assign(reinterpret_cast<const char*>(&b[*at]), 4);
        std::uint64_t p = *at + 4;
        const std::uint64_t end = f0.offset + f0.size;
        // Always advances p, so later fields keep their places even when a field is cut off; a
        // cut-off value stays 0.
        auto take32 = [&](std::uint32_t& v) {
            if (p + 4 <= end)
                v = Be32(&b[p]);
            p += 4;
        };
        take32(x.flags);
        if (x.flags & 1)
            take32(x.frames);
        if (x.flags & 2)
            take32(x.bytes);
        if (x.flags & 4) {
            if (p + 100 <= end)
                x.toc.assign(b.begin() + static_cast<long>(p), b.begin() + static_cast<long>(p + 100));
            p += 100;
        }
        // The quality field is skipped unread.
        if (x.flags & 8)
            p += 4;
        if (p + 36 <= end) {
            x.lame = true;
            x.version.assign(reinterpret_cast<const char*>(&b[p]), 9);
            const unsigned char* dp = &b[p + 21];
            // Delay and padding are 12 bits each in three bytes: 24 02 40 gives delay 0x240 = 576
            // and padding 0x240 = 576.
            x.delay = unsigned(dp[0]) << 4 | unsigned(dp[1]) >> 4;
            x.padding = (unsigned(dp[1]) & 15) << 8 | dp[2];
            x.musicLength = Be32(&b[p + 28]);
            x.musicCrc = static_cast<std::uint16_t>(b[p + 32] << 8 | b[p + 33]);
            // The music CRC covers everything after the Info frame up to the ID3v1 block or the
            // end.
            const std::uint64_t audioEnd = l.fileSize - (l.id3v1 ? 128 : 0);
            if (audioEnd >= f0.offset + f0.size)
                x.computedMusicCrc = LameCrc16(&b[f0.offset + f0.size], audioEnd - f0.offset - f0.size);
            x.tagCrc = static_cast<std::uint16_t>(b[p + 34] << 8 | b[p + 35]);
            // The tag CRC covers the frame from its first byte up to the CRC field itself.
            x.computedCrc = LameCrc16(&b[f0.offset], p + 34 - f0.offset);
        }
    }
    if (l.xing.toc.size() == 100 && l.xing.bytes && l.frames.size() > 1) {
        const std::size_t audioFrames = l.frames.size() - 1;
        for (std::size_t i = 0; i < 100; ++i) {
            // Entry i belongs to frame 1 + i·audioFrames/100. With 1000 audio frames, entry 50 is
            // frame 501; if that frame starts 200000 bytes into 400000, the ideal is 128, so a
            // stored 127 gives an error of 1.
            const std::size_t frame = 1 + i * audioFrames / 100;
            // Seek points count from the first audio frame (LAME's and FFmpeg's reading).
            const double ideal = 256.0 * static_cast<double>(l.frames[frame].offset - f0.offset - f0.size) / l.xing.bytes;
            l.xing.tocError = std::max(l.xing.tocError, static_cast<int>(std::lround(std::fabs(ideal - l.xing.toc[i]))));
        }
    }
    // Counts frames after the first that still look like a Xing/Info frame, checked with each
    // frame's own CRC flag and side-info size.
    for (std::size_t i = 1; i < l.frames.size(); ++i) {
        const Header h = ParseHeader(l.frames[i].header);
        if (tagAt(l.frames[i], h.crc, h.sideInfo))
            ++l.framesWithStaleTag;
    }
    return l;
}

// Count 0 gives 0; both runs must hold count samples.
int LargestDifference(const std::int16_t* a, const std::int16_t* b, std::size_t count)
{
    int worst = 0;
    for (std::size_t i = 0; i < count; ++i)
        worst = std::max(worst, std::abs(int(a[i]) - int(b[i])));
    return worst;
}
