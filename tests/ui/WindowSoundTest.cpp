// The window over the real audio device: what the preview of a marked range
// plays (recorded by SDL's `disk` driver) is what the save writes, and a
// sound output that is slow to open never holds the window up.
#include <QElapsedTimer>
#include <QLabel>
#include <QTest>

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cmath>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>

#include "ClipStateTesting.h"
#include "EventLoopWait.h"
#include "decode/SongDecoder.h"
#include "dialog/ClipState.h"
#include "dialog/resource.h"
#include "playback/AudioOutputTesting.h"
#include "save/SegmentWriter.h"
#include "ScriptedServices.h"
#include "TestSupport.h"
#include "ui/AudioDeviceCommands.h"
#include "ui/CutterDlg.h"
#include "ui/DialogBuilder.h"

using namespace dialog;
using namespace ui;

namespace {

// A stereo song whose channels are a sine and a cosine of one pitch that
// changes now and then: no frame of it is silent in both channels, so the
// silence SDL's driver writes around a play can be told from the music.
std::string QuadratureSong(const std::string& path, int rate, std::uint32_t ms)
{
    const std::size_t frames = std::size_t(rate) * ms / 1000;
    std::vector<std::int16_t> pcm(frames * 2);
    double phase = 0;
    for (std::size_t i = 0; i < frames; ++i) {
        const double hz = 300.0 + 110.0 * double(i / std::size_t(rate / 4) % 7);
        phase += 2 * M_PI * hz / rate;
        pcm[2 * i] = static_cast<std::int16_t>(std::lround(12000 * std::sin(phase)));
        pcm[2 * i + 1] = static_cast<std::int16_t>(std::lround(12000 * std::cos(phase)));
    }
    WriteWav(path + ".wav", pcm, rate, 2);
    EncodeMp3(path + ".wav", path, {"-b", "192"});
    return path;
}

std::vector<std::int16_t> DecodeAll(const std::string& path)
{
    std::vector<std::int16_t> all;
    const auto decoder = decode::SongDecoder::Open(path);
    if (!decoder)
        return all;
    std::vector<std::int16_t> chunk(4096 * 2);
    while (const std::size_t got = decoder->Read(chunk.data(), 4096))
        all.insert(all.end(), chunk.begin(), chunk.begin() + static_cast<std::ptrdiff_t>(got * 2));
    return all;
}

class WindowSoundTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ResetClipState();
        m_driver = std::getenv("SDL_AUDIODRIVER") ? std::getenv("SDL_AUDIODRIVER") : "";
    }
    void TearDown() override
    {
        dlg.reset();
        device.reset();
        ::setenv("SDL_AUDIODRIVER", m_driver.c_str(), 1);
        ::unsetenv("SDL_DISKAUDIOFILE");
    }
    void Click(int id) { QTest::mouseClick(dlg->Control(id), Qt::LeftButton); }
    QString Text(int id) { return ControlText(dlg->Control(id)); }

    TempDir dir;
    ScriptedServices services;
    std::unique_ptr<AudioDeviceCommands> device;
    std::unique_ptr<CCutterDlg> dlg;
    std::string m_driver;
};

// Marks pressed where the song stands at 1.234 s and 3.567 s (the device is
// moved there, the buttons take the position), the preview played through
// the disk driver, then saved: the saved file decodes to exactly what the
// preview played, sample for sample (within 1, as libmpg123 decodes a cut).
TEST_F(WindowSoundTest, TheSaveHoldsWhatThePreviewPlayed)
{
    constexpr int kRate = 44100;
    const std::string song = QuadratureSong(dir / "song.mp3", kRate, 6000);
    const std::string recording = dir / "played.raw";
    ::setenv("SDL_AUDIODRIVER", "disk", 1);
    ::setenv("SDL_DISKAUDIOFILE", recording.c_str(), 1);
    device = std::make_unique<AudioDeviceCommands>();
    dlg = std::make_unique<CCutterDlg>(*device, services);
    dlg->show();

    services.answers.push_back(song);
    Click(IDOK);
    ASSERT_NE(g_wDeviceId, 0u);
    for (const auto& [ms, button] : {std::pair{DWORD{1234}, IDC_BTN_SET_START}, std::pair{DWORD{3567}, IDC_BTN_SET_END}}) {
        device->Play(g_wDeviceId, ms, ms);  // the song stands at `ms`
        Click(button);
    }
    ASSERT_TRUE(services.boxes.empty()) << services.boxes.back().text;
    EXPECT_EQ(g_dwStartMs, 1234u);
    EXPECT_EQ(g_dwEndMs, 3567u);
    EXPECT_EQ(Text(IDC_EDIT_START), "1");
    EXPECT_EQ(Text(IDC_EDIT_END), "3");

    Click(IDC_BTN_PREVIEW);
    ASSERT_TRUE(WaitFor([&] { return device->Status(g_wDeviceId, MCI_STATUS_POSITION) >= 3567; }, 20000))
        << "the preview did not play to its end";
    const std::string out = dir / "clip.mp3";
    services.answers.push_back(out);
    Click(IDC_BTN_SAVE);
    ASSERT_EQ(services.boxes.size(), 1u);
    EXPECT_EQ(services.boxes[0].text, save::SavedMessage(out));
    // Closing the device closes the driver's file.
    dlg.reset();
    device.reset();

    const std::vector<unsigned char> bytes = ReadBytes(recording);
    std::vector<std::int16_t> played;
    for (std::size_t i = 0; i + 3 < bytes.size(); i += 4) {
        const auto left = static_cast<std::int16_t>(bytes[i] | bytes[i + 1] << 8);
        const auto right = static_cast<std::int16_t>(bytes[i + 2] | bytes[i + 3] << 8);
        if (left != 0 || right != 0)
            played.insert(played.end(), {left, right});
    }
    const std::vector<std::int16_t> saved = DecodeAll(out);
    const std::size_t first = (1234 * kRate + 999) / 1000, last = (3567 * kRate + 999) / 1000;
    ASSERT_EQ(saved.size(), (last - first) * 2) << "the saved file's length";
    ASSERT_GE(played.size(), saved.size());
    // The preview is the last thing played; what played before it is the
    // start of the song from the open.
    const std::int16_t* preview = played.data() + (played.size() - saved.size());
    int largest = 0;
    for (std::size_t i = 0; i < saved.size(); ++i)
        largest = std::max(largest, std::abs(preview[i] - saved[i]));
    EXPECT_LE(largest, 1) << "the saved file is not what the preview played";
}

// Every sound output takes 200 ms to open and is held until the test lets
// it: opening a song, whose play asks for the output, returns at once, and
// the window's timers go on ticking while the output opens.
TEST_F(WindowSoundTest, TheWindowGoesOnWhileTheOutputOpens)
{
    ToneParams tone;
    tone.durationMs = 4000;
    const std::string song = MakeToneMp3(dir / "song.mp3", tone, {"-b", "128"});
    device = std::make_unique<AudioDeviceCommands>();
    std::mutex mutex;
    std::condition_variable changed;
    bool opening = false, let = false, gaveUp = false;
    playback::SetAudioOutputStepHook(device->Player(), [&](playback::AudioOutputStep step) {
        if (step != playback::AudioOutputStep::OpenDevice)
            return true;
        std::unique_lock lock(mutex);
        opening = true;
        changed.notify_all();
        gaveUp = !changed.wait_for(lock, std::chrono::seconds(10), [&] { return let; }) || gaveUp;
        lock.unlock();
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        return true;
    });
    dlg = std::make_unique<CCutterDlg>(*device, services);
    dlg->show();

    services.answers.push_back(song);
    Click(IDOK);
    {
        std::unique_lock lock(mutex);
        ASSERT_TRUE(changed.wait_for(lock, std::chrono::seconds(10), [&] { return opening; }));
    }
    // Status ticks every 300 ms: two of them while the output is held.
    const QString before = Text(IDC_STATIC_MARQUEE);
    QTest::qWait(700);
    EXPECT_NE(Text(IDC_STATIC_MARQUEE), before) << "the marquee stood still while the output opened";
    EXPECT_EQ(Text(IDC_STATIC_STATUS).toStdString(), "状态：播放[0/" + std::to_string(g_dwTotalMs) + "]");
    {
        std::lock_guard lock(mutex);
        let = true;
        changed.notify_all();
    }
    EXPECT_TRUE(WaitFor([&] { return device->Status(g_wDeviceId, MCI_STATUS_POSITION) > 0; }, 10000))
        << "nothing played once the output had opened";
    dlg.reset();
    device.reset();
    std::lock_guard lock(mutex);
    EXPECT_FALSE(gaveUp) << "the window waited for the output to open";
}

}  // namespace
