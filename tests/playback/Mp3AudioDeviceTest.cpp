// The audio device's open, length, ids and timing, played through SDL's
// silent `dummy` driver (real-time clock, no sound card needed).

#include "playback/Mp3AudioDevice.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#define SDL_MAIN_HANDLED
#include <SDL.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <thread>

namespace {

using namespace std::chrono_literals;

// lame adds 576 samples of delay and mpg123 529 more; a file without the
// encoder's header plays them, plus the padding up to a whole frame.
constexpr std::uint32_t kCodecDelaySamples = 576 + 529;

struct LengthCase {
    const char* name;
    int sampleRate;
    int channels;
    std::vector<std::string> lameArgs;
    std::uint32_t tagBytes;  // ID3v2 tag put in front, 0 for none
    bool header;             // lame writes its gapless header
    int samplesPerFrame;
};

std::ostream& operator<<(std::ostream& os, const LengthCase& c) { return os << c.name; }

class LengthTest : public ::testing::TestWithParam<LengthCase> {};

TEST_P(LengthTest, MatchesThePcmThatWasEncoded)
{
    const LengthCase& c = GetParam();
    TempDir dir;
    ToneParams tone;
    tone.sampleRate = c.sampleRate;
    tone.channels = c.channels;
    tone.durationMs = 2500;
    std::string path = MakeToneMp3(dir / "tone.mp3", tone, c.lameArgs);
    if (c.tagBytes) {
        std::vector<unsigned char> bytes = MakeId3v2Tag(c.tagBytes);
        const std::vector<unsigned char> audio = ReadBytes(path);
        bytes.insert(bytes.end(), audio.begin(), audio.end());
        path = dir / "tagged.mp3";
        WriteBytes(path, bytes);
    }

    playback::Mp3AudioDevice device;
    const std::uint32_t id = device.Open(path);
    ASSERT_NE(id, 0u);
    const std::uint32_t length = device.LengthMs(id);
    if (c.header) {
        EXPECT_NEAR(double(length), double(tone.durationMs), 1.0);
    } else {
        const double extraMs = 1000.0 * (double(kCodecDelaySamples) + c.samplesPerFrame) / c.sampleRate;
        EXPECT_GE(length, tone.durationMs);
        EXPECT_LE(double(length), tone.durationMs + extraMs);
    }
    EXPECT_EQ(device.PositionMs(id), 0u);
    // Asking for the length must not start the sound system: the cutter
    // uses exactly this and plays nothing.
    EXPECT_EQ(SDL_WasInit(SDL_INIT_AUDIO), 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Fixtures, LengthTest,
    ::testing::Values(LengthCase{"Cbr128", 44100, 2, {"-b", "128"}, 0, true, 1152},
                      LengthCase{"VbrV2", 44100, 2, {"-V2"}, 0, true, 1152},
                      LengthCase{"Mpeg2Mono22k", 22050, 1, {"-b", "64"}, 0, true, 576},
                      LengthCase{"Mpeg2Mono22kNoHeader", 22050, 1, {"-b", "32"}, 0, false, 576},
                      LengthCase{"Id3v2PictureInFront", 44100, 2, {"-b", "128"}, 300 * 1024, true, 1152},
                      // A VBR file without its header: the bitrate estimate
                      // would be far off; only a scan of the frames is exact.
                      LengthCase{"VbrWithoutHeader", 44100, 2, {"-V2", "-t"}, 0, false, 1152}),
    [](const auto& param) { return std::string(param.param.name); });

// Files that hold no MPEG audio must not open, whatever their name.
TEST(Mp3AudioDeviceOpen, RefusesWhatIsNotMpegAudio)
{
    TempDir dir;
    std::vector<unsigned char> noise(64 * 1024);
    std::srand(7);
    for (auto& b : noise)
        b = static_cast<unsigned char>(std::rand());
    WriteBytes(dir / "noise.mp3", noise);
    WriteBytes(dir / "text.mp3", std::string("这不是音频 / not audio\r\n").append(2000, 'x'));
    WriteBytes(dir / "empty.mp3", std::string());
    ToneParams tone;
    tone.durationMs = 500;
    WriteWav(dir / "wave.mp3", MakeTonePcm(tone), tone.sampleRate, tone.channels);
    // Two real frames (48 kHz, 128 kbps: 384 bytes each, no header frame)
    // followed by noise: a decoder that resyncs freely would call it audio.
    tone.sampleRate = 48000;
    MakeToneMp3(dir / "real.mp3", tone, {"-b", "128", "-t"});
    std::vector<unsigned char> stray = ReadBytes(dir / "real.mp3");
    ASSERT_GT(stray.size(), 768u);
    stray.resize(768);
    stray.insert(stray.end(), noise.begin(), noise.end());
    WriteBytes(dir / "stray-frames.mp3", stray);

    playback::Mp3AudioDevice device;
    for (const char* name : {"noise.mp3", "text.mp3", "empty.mp3", "wave.mp3", "stray-frames.mp3", "missing.mp3"}) {
        SCOPED_TRACE(name);
        EXPECT_EQ(device.Open(dir / name), 0u);
    }
    // The fixture itself is fine: the refusal above is about the noise.
    EXPECT_NE(device.Open(dir / "real.mp3"), 0u);
}

class Mp3AudioDeviceTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        ::setenv("SDL_AUDIODRIVER", "dummy", 1);
        s_dir = new TempDir;
        ToneParams tone;
        tone.durationMs = 3000;
        s_path = MakeToneMp3(*s_dir / "tone.mp3", tone, {"-b", "128"});
    }
    static void TearDownTestSuite()
    {
        delete s_dir;
        s_dir = nullptr;
    }

    // Waits until the position stops moving or reaches `target`.
    std::uint32_t WaitForPosition(std::uint32_t id, std::uint32_t target, std::chrono::milliseconds limit = 5000ms)
    {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        std::uint32_t pos = m_device.PositionMs(id);
        while (pos < target && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(5ms);
            pos = m_device.PositionMs(id);
        }
        return pos;
    }

    static TempDir* s_dir;
    static std::string s_path;
    playback::Mp3AudioDevice m_device;
};
TempDir* Mp3AudioDeviceTest::s_dir = nullptr;
std::string Mp3AudioDeviceTest::s_path;

TEST_F(Mp3AudioDeviceTest, IdsCountUpAndDieWithClose)
{
    const std::uint32_t first = m_device.Open(s_path);
    const std::uint32_t second = m_device.Open(s_path);
    EXPECT_EQ(first, 1u);
    EXPECT_EQ(second, 2u);
    EXPECT_EQ(m_device.Open(s_path + ".missing"), 0u);

    m_device.Close(first);
    EXPECT_EQ(m_device.LengthMs(first), 0u);
    m_device.Play(first, 0, 1000);
    m_device.Stop(first);
    m_device.Close(first);
    EXPECT_EQ(m_device.PositionMs(first), 0u);
    EXPECT_EQ(SDL_WasInit(SDL_INIT_AUDIO), 0u) << "a closed id started the sound output";

    // The next id is new, never a reused one; the other id is untouched.
    EXPECT_EQ(m_device.Open(s_path), 3u);
    EXPECT_GT(m_device.LengthMs(second), 0u);

    for (std::uint32_t dead : {0u, 99u}) {
        m_device.Play(dead, 0, 1000);
        m_device.Stop(dead);
        m_device.Close(dead);
        EXPECT_EQ(m_device.LengthMs(dead), 0u);
        EXPECT_EQ(m_device.PositionMs(dead), 0u);
    }
}

TEST_F(Mp3AudioDeviceTest, PlayRunsInTheBackgroundAndStopsAtTo)
{
    const std::uint32_t id = m_device.Open(s_path);
    m_device.Play(id, 1000, 1300);
    // Play returned before the range had played.
    const std::uint32_t afterPlay = m_device.PositionMs(id);
    EXPECT_GE(afterPlay, 1000u);
    EXPECT_LT(afterPlay, 1300u) << "Play must return at once";

    EXPECT_EQ(WaitForPosition(id, 1300), 1300u);
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(m_device.PositionMs(id), 1300u) << "the play must stop at `to`";
}

TEST_F(Mp3AudioDeviceTest, StopKeepsThePositionAndPlayJumps)
{
    const std::uint32_t id = m_device.Open(s_path);
    const std::uint32_t length = m_device.LengthMs(id);
    m_device.Play(id, 0, length);
    const std::uint32_t early = WaitForPosition(id, 200);
    EXPECT_GE(early, 200u);
    EXPECT_LT(early, 1500u);

    // A play on a playing device jumps to its new `from`.
    m_device.Play(id, 2000, length);
    const std::uint32_t jumped = m_device.PositionMs(id);
    EXPECT_GE(jumped, 2000u);
    EXPECT_LT(jumped, 2300u);

    WaitForPosition(id, 2100);
    m_device.Stop(id);
    const std::uint32_t stopped = m_device.PositionMs(id);
    EXPECT_GE(stopped, 2100u);
    std::this_thread::sleep_for(150ms);
    EXPECT_EQ(m_device.PositionMs(id), stopped);

    m_device.Play(id, 500, 500);
    EXPECT_EQ(m_device.PositionMs(id), 500u) << "an empty range only moves the position";
    m_device.Play(id, length + 5000, length + 6000);
    EXPECT_EQ(m_device.PositionMs(id), length);
}

TEST_F(Mp3AudioDeviceTest, EndOfFileLeavesThePositionAtTheLength)
{
    const std::uint32_t id = m_device.Open(s_path);
    const std::uint32_t length = m_device.LengthMs(id);
    m_device.Play(id, length - 250, 0xFFFFFF);  // `to` past the end, as the player sends it
    EXPECT_EQ(WaitForPosition(id, length), length);
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(m_device.PositionMs(id), length);
}

TEST_F(Mp3AudioDeviceTest, OneIdPlaysAtATimeAndClosingThePlayingOneIsClean)
{
    const std::uint32_t a = m_device.Open(s_path);
    const std::uint32_t b = m_device.Open(s_path);
    m_device.Play(a, 0, 3000);
    WaitForPosition(a, 100);
    m_device.Play(b, 1000, 3000);
    const std::uint32_t heldA = m_device.PositionMs(a);
    WaitForPosition(b, 1100);
    EXPECT_EQ(m_device.PositionMs(a), heldA) << "starting b stops a";

    // Close returns before the rest of b's range could have played.
    const std::chrono::milliseconds rest(3000 - m_device.PositionMs(b));
    const auto before = std::chrono::steady_clock::now();
    m_device.Close(b);
    EXPECT_LT(std::chrono::steady_clock::now() - before, rest) << "Close waited for the play to end";
    EXPECT_EQ(m_device.PositionMs(b), 0u);
    EXPECT_EQ(m_device.PositionMs(a), heldA);
    m_device.Play(a, 0, 3000);
    EXPECT_GT(WaitForPosition(a, 100), 0u);
}

TEST_F(Mp3AudioDeviceTest, PlayingLeavesCtrlCAndTerminateAlone)
{
    const std::uint32_t id = m_device.Open(s_path);
    m_device.Play(id, 0, 200);
    for (int sig : {SIGINT, SIGTERM}) {
        struct sigaction current {};
        ASSERT_EQ(::sigaction(sig, nullptr, &current), 0);
        EXPECT_EQ(current.sa_handler, SIG_DFL) << "signal " << sig << " was taken over";
    }
}

// With no usable sound output the device still plays, on the silent
// driver, and says so once on standard error.
TEST(Mp3AudioDeviceNoSoundCard, FallsBackToTheSilentDriver)
{
    TempDir dir;
    ToneParams tone;
    tone.durationMs = 1000;
    const std::string path = MakeToneMp3(dir / "tone.mp3", tone, {"-b", "128"});
    ::setenv("SDL_AUDIODRIVER", "no-such-sound-driver", 1);

    ::testing::internal::CaptureStderr();
    for (int round = 0; round < 2; ++round) {
        playback::Mp3AudioDevice device;
        const std::uint32_t id = device.Open(path);
        device.Play(id, 0, 300);
        const auto deadline = std::chrono::steady_clock::now() + 5s;
        while (device.PositionMs(id) < 300 && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(5ms);
        EXPECT_EQ(device.PositionMs(id), 300u);
    }
    const std::string err = ::testing::internal::GetCapturedStderr();
    ::setenv("SDL_AUDIODRIVER", "dummy", 1);
    EXPECT_NE(err.find("playing silently"), std::string::npos) << err;
    EXPECT_EQ(err.find("playing silently"), err.rfind("playing silently")) << "said more than once:\n" << err;
}

}  // namespace
