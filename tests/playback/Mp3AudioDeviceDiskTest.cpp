// What the audio device really plays, recorded by SDL's `disk` driver: the
// PCM handed to the output must be exactly the decoded range, and a tone
// that changes pitch at a known time shows where the play began and ended.

#include "decode/SongDecoder.h"
#include "playback/Mp3AudioDevice.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <thread>

namespace {

using namespace std::chrono_literals;

constexpr double kLowHz = 440.0;
constexpr double kHighHz = 1320.0;
constexpr std::uint32_t kChangeAtMs = 1000;

struct Fixture {
    std::string path;
    int rate = 0;
    std::size_t channels = 0;
    // After a seek, MPEG-2 output may differ from a decode from the start by
    // one unit of rounding now and then; MPEG-1 output is identical.
    int tolerance = 0;
    std::vector<std::int16_t> decoded;  // the whole file, decoded from the start
};

bool IsSilent(const std::int16_t* frame, std::size_t channels)
{
    return std::all_of(frame, frame + static_cast<std::ptrdiff_t>(channels), [](std::int16_t s) { return s == 0; });
}

// Frames that are silence in every channel: the driver writes silence before
// a play starts, after it ends and whenever the decoder falls behind; the
// tone itself has such frames only at the odd zero crossing. Dropping them on
// both sides leaves the audio to compare.
std::vector<std::int16_t> WithoutSilentFrames(const std::int16_t* pcm, std::size_t frames, std::size_t channels)
{
    std::vector<std::int16_t> kept;
    for (std::size_t f = 0; f < frames; ++f) {
        const std::int16_t* frame = pcm + f * channels;
        if (!IsSilent(frame, channels))
            kept.insert(kept.end(), frame, frame + channels);
    }
    return kept;
}

// Checks that `played` is `expected`, frame for frame, apart from stretches
// of silence the driver wrote before, after and (should the decoder fall
// behind) in between. Returns "" or what went wrong.
std::string CompareWithGaps(const std::vector<std::int16_t>& played, const std::vector<std::int16_t>& expected,
                            std::size_t channels, int tolerance)
{
    const std::size_t playedFrames = played.size() / channels, expectedFrames = expected.size() / channels;
    std::size_t i = 0;
    for (std::size_t j = 0; j < expectedFrames; ++i) {
        if (i == playedFrames)
            return "the recording ends " + std::to_string(expectedFrames - j) + " frames early";
        const std::int16_t* p = played.data() + i * channels;
        const std::int16_t* e = expected.data() + j * channels;
        bool same = true;
        for (std::size_t c = 0; c < channels; ++c)
            same = same && std::abs(p[c] - e[c]) <= tolerance;
        if (same)
            ++j;
        else if (!IsSilent(p, channels))
            return "frame " + std::to_string(j) + " of the range differs";
    }
    for (; i < playedFrames; ++i) {
        if (!IsSilent(played.data() + i * channels, channels))
            return "audio after the end of the range";
    }
    return "";
}

// Power of `hz` in a block of the first channel (Goertzel).
double PowerAt(const std::int16_t* pcm, std::size_t frames, std::size_t channels, int rate, double hz)
{
    const double k = 2 * std::cos(2 * M_PI * hz / rate);
    double s1 = 0, s2 = 0;
    for (std::size_t i = 0; i < frames; ++i) {
        const double s0 = pcm[i * channels] + k * s1 - s2;
        s2 = s1;
        s1 = s0;
    }
    return s1 * s1 + s2 * s2 - k * s1 * s2;
}

// Where the pitch goes from low to high, in ms from the start of `pcm`, to
// the nearest 5 ms block; -1 when the whole clip is high, the clip's length
// when it is all low.
double PitchChangeMs(const std::vector<std::int16_t>& pcm, std::size_t channels, int rate)
{
    const std::size_t block = static_cast<std::size_t>(rate / 200);
    const std::size_t frames = pcm.size() / channels;
    for (std::size_t at = 0; at + block <= frames; at += block) {
        const std::int16_t* p = pcm.data() + at * channels;
        if (PowerAt(p, block, channels, rate, kHighHz) > PowerAt(p, block, channels, rate, kLowHz))
            return at == 0 ? -1.0 : 1000.0 * double(at) / rate;
    }
    return 1000.0 * double(frames) / rate;
}

class Mp3AudioDeviceDiskTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        s_dir = new TempDir;
        struct Source {
            const char* name;
            int rate, channels;
            std::vector<std::string> lameArgs;
        };
        const Source sources[] = {{"cbr", 44100, 2, {"-b", "128"}},
                                  {"vbr", 44100, 2, {"-V2"}},
                                  {"mono22k", 22050, 1, {"-b", "64"}}};
        for (const Source& s : sources) {
            ToneParams tone;
            tone.sampleRate = s.rate;
            tone.channels = s.channels;
            tone.durationMs = 2500;
            tone.hz1 = kLowHz;
            tone.hz2 = kHighHz;
            tone.changeAtMs = kChangeAtMs;
            Fixture& f = s_fixtures[s.name];
            f.path = MakeToneMp3(*s_dir / (std::string(s.name) + ".mp3"), tone, s.lameArgs);
            f.rate = s.rate;
            f.channels = static_cast<std::size_t>(s.channels);
            f.tolerance = s.rate < 32000 ? 1 : 0;
            f.decoded = DecodeAll(f.path);
        }
    }
    static void TearDownTestSuite()
    {
        s_fixtures.clear();
        delete s_dir;
        s_dir = nullptr;
    }

    static std::vector<std::int16_t> DecodeAll(const std::string& path)
    {
        std::vector<std::int16_t> all;
        const auto decoder = decode::SongDecoder::Open(path);
        if (!decoder)
            return all;
        const auto channels = static_cast<std::size_t>(decoder->Channels());
        std::vector<std::int16_t> chunk(4096 * channels);
        while (const std::size_t got = decoder->Read(chunk.data(), 4096))
            all.insert(all.end(), chunk.begin(), chunk.begin() + static_cast<std::ptrdiff_t>(got * channels));
        return all;
    }

    void SetUp() override
    {
        m_out = m_dir / "recorded.pcm";
        ::setenv("SDL_AUDIODRIVER", "disk", 1);
        ::setenv("SDL_DISKAUDIOFILE", m_out.c_str(), 1);
        // A buffer every 2 ms instead of every 23: about ten times real time.
        ::setenv("SDL_DISKAUDIODELAY", "2", 1);
        m_device = std::make_unique<playback::Mp3AudioDevice>();
    }

    std::uint32_t WaitForPosition(std::uint32_t id, std::uint32_t target)
    {
        const auto deadline = std::chrono::steady_clock::now() + 10s;
        std::uint32_t pos = m_device->PositionMs(id);
        while (pos < target && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(2ms);
            pos = m_device->PositionMs(id);
        }
        return pos;
    }

    // Closes the output (which flushes the driver's file) and returns what
    // the driver recorded.
    std::vector<std::int16_t> Recorded()
    {
        m_device.reset();
        const std::vector<unsigned char> bytes = ReadBytes(m_out);
        std::vector<std::int16_t> pcm(bytes.size() / 2);
        std::memcpy(pcm.data(), bytes.data(), pcm.size() * 2);
        return pcm;
    }

    static std::vector<std::int16_t> Expected(const Fixture& f, std::uint32_t fromMs, std::uint32_t toMs)
    {
        const std::size_t frames = f.decoded.size() / f.channels;
        const auto rate = static_cast<std::uint64_t>(f.rate);
        const std::size_t from = std::min<std::size_t>((std::uint64_t(fromMs) * rate + 999) / 1000, frames);
        const std::size_t to = std::min<std::size_t>((std::uint64_t(toMs) * rate + 999) / 1000, frames);
        return {f.decoded.begin() + static_cast<std::ptrdiff_t>(from * f.channels),
                f.decoded.begin() + static_cast<std::ptrdiff_t>(to * f.channels)};
    }

    static TempDir* s_dir;
    static std::map<std::string, Fixture> s_fixtures;
    TempDir m_dir;
    std::string m_out;
    std::unique_ptr<playback::Mp3AudioDevice> m_device;
};
TempDir* Mp3AudioDeviceDiskTest::s_dir = nullptr;
std::map<std::string, Fixture> Mp3AudioDeviceDiskTest::s_fixtures;

struct RangeCase {
    const char* fixture;
    std::uint32_t fromMs, toMs;
};

TEST_F(Mp3AudioDeviceDiskTest, PlaysExactlyTheRange)
{
    // Ranges across the change of pitch, before it, after it, and to the end
    // of the file (`to` past the length, as the player may send it).
    const RangeCase cases[] = {{"cbr", 500, 1507},      {"cbr", 1200, 1700},         {"cbr", 300, 800},
                               {"cbr", 1800, 0xFFFFFF}, {"vbr", 500, 1500},          {"vbr", 1333, 2100},
                               {"mono22k", 751, 1253},  {"mono22k", 0, 0xFFFFFF}};
    for (const RangeCase& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.fixture << " " << c.fromMs << "→" << c.toMs);
        const Fixture& f = s_fixtures.at(c.fixture);
        SetUp();
        const std::uint32_t id = m_device->Open(f.path);
        ASSERT_NE(id, 0u);
        const std::uint32_t length = m_device->LengthMs(id);
        const std::uint32_t end = std::min(c.toMs, length);
        m_device->Play(id, c.fromMs, c.toMs);
        EXPECT_EQ(WaitForPosition(id, end), end);
        std::this_thread::sleep_for(20ms);
        EXPECT_EQ(m_device->PositionMs(id), end) << "the play must stop at `to`";

        const std::vector<std::int16_t> recorded = Recorded();
        EXPECT_EQ(CompareWithGaps(recorded, Expected(f, c.fromMs, c.toMs), f.channels, f.tolerance), "");

        // Against the tone that was written, not against the decoder.
        const std::vector<std::int16_t> played =
            WithoutSilentFrames(recorded.data(), recorded.size() / f.channels, f.channels);
        const double changeMs = PitchChangeMs(played, f.channels, f.rate);
        const double expectedChange = c.fromMs >= kChangeAtMs ? -1.0
                                      : end <= kChangeAtMs    ? double(end - c.fromMs)
                                                              : double(kChangeAtMs - c.fromMs);
        EXPECT_NEAR(changeMs, expectedChange, 6.0);
        EXPECT_NEAR(1000.0 * double(played.size() / f.channels) / f.rate, double(end - c.fromMs), 2.0);
    }
}

TEST_F(Mp3AudioDeviceDiskTest, JumpWhilePlayingDropsWhatWasQueued)
{
    const Fixture& f = s_fixtures.at("cbr");
    const std::uint32_t id = m_device->Open(f.path);
    m_device->Play(id, 0, 1000);
    WaitForPosition(id, 100);
    m_device->Play(id, 1500, 2000);
    EXPECT_EQ(WaitForPosition(id, 2000), 2000u);

    // MPEG-1 output after a seek is identical to a decode from the start, so
    // silence can be dropped on both sides and the rest compared as is.
    auto strip = [&](const std::vector<std::int16_t>& pcm) {
        return WithoutSilentFrames(pcm.data(), pcm.size() / f.channels, f.channels);
    };
    const std::vector<std::int16_t> played = strip(Recorded());
    const std::vector<std::int16_t> first = strip(Expected(f, 0, 1000));
    const std::vector<std::int16_t> second = strip(Expected(f, 1500, 2000));
    ASSERT_GE(played.size(), second.size());
    const std::size_t before = played.size() - second.size();
    EXPECT_LT(before, first.size()) << "the first play ran on after the jump";
    EXPECT_TRUE(std::equal(second.begin(), second.end(), played.begin() + static_cast<std::ptrdiff_t>(before)))
        << "the play after the jump is not the decoded range";
    EXPECT_TRUE(std::equal(played.begin(), played.begin() + static_cast<std::ptrdiff_t>(before), first.begin()))
        << "what played before the jump is not the start of the file";
}

TEST_F(Mp3AudioDeviceDiskTest, TruncatedFileEndsAtTheLengthWithoutCrashing)
{
    const Fixture& f = s_fixtures.at("cbr");
    const std::vector<unsigned char> whole = ReadBytes(f.path);
    // Cut mid-frame at a few places, header kept: the header still promises
    // the full length.
    for (std::size_t keep : {whole.size() / 3, whole.size() / 2 + 101, std::size_t(600)}) {
        SCOPED_TRACE(keep);
        SetUp();
        const std::string path = m_dir / "truncated.mp3";
        WriteBytes(path, Slice(whole, 0, keep));
        const std::uint32_t id = m_device->Open(path);
        if (id == 0)
            continue;  // refusing is fine too
        const std::uint32_t length = m_device->LengthMs(id);
        m_device->Play(id, 0, length);
        EXPECT_EQ(WaitForPosition(id, length), length);
        EXPECT_EQ(CompareWithGaps(Recorded(), DecodeAll(path), f.channels, 0), "");
    }
}

}  // namespace
