// The player commands and the progress display, driven with a fake device on
// a virtual clock; the test delivers the timer ticks.
#include <gtest/gtest.h>

#include "ClipStateTesting.h"
#include "dialog/ClipCommands.h"
#include "dialog/ClipState.h"
#include "dialog/PlayerControl.h"
#include "dialog/resource.h"
#include "PlayerFakes.h"
#include "TestSupport.h"

using namespace dialog;

namespace {

// Default length for Song(). In whole seconds it is 240, which the tests expect as the slider
// maximum and as the total on the seconds line.
constexpr DWORD kSongMs = 240000;  // four minutes

// Each test gets a fresh fixture, but the player state it checks lives in globals (g_strFilePath,
// g_wDeviceId, g_dwTotalMs, g_dwStartMs, g_dwEndMs, g_strMarquee) that outlive it.
class PlayerControlTest : public ::testing::Test {
protected:
    // Members are built in the order they are declared below, not the order of this list. That
    // order puts the clock before the device and dialog that hold it, and the dialog before the
    // clip commands and player that hold it.
    PlayerControlTest() : device(clock), dlg(clock), clip(dlg), player(dlg, device, clip)
    {
        // Runs before anything touches the globals; tests such as the no-file replay expect
        // g_wDeviceId and g_dwTotalMs to be 0 before any open.
        ResetClipState();
        // The position the clip commands read is the player's own query of the fake device, so
        // marking the start after RunFor(5000) reads 5000 ms.
        dlg.position = [this] { return player.QueryDeviceStatus(MCI_STATUS_POSITION); };
        // Without this, the first tick RunFor delivers would call an empty function.
        dlg.onTimer = [this](unsigned id) { player.OnTimer(id); };
        // The stop test expects the seconds label to be restored to exactly this text, so the
        // fixture starts it there.
        dlg.text[IDC_STATIC_SECONDS] = "当前秒数/总秒数";
        dlg.text[IDC_STATIC_STATUS] = "状态：未打开文件";
    }

    // A real file (the preview checks that the source exists) the fake
    // device knows to be `ms` long.
    std::string Song(const std::string& name, DWORD ms = kSongMs)
    {
        const std::string path = dir / name;
        // The fake device never reads these bytes; only the path, as a key in its lengths map,
        // decides whether Open succeeds.
        WriteBytes(path, std::string("not really audio"));
        // The key must match the string later passed to Open exactly; any other path opens as
        // device 0, whose status reads 0.
        device.lengths[path] = ms;
        return path;
    }

    void Open(const std::string& path)
    {
        // The answer is queued before the call because OpenFileDialog pops the front of the queue;
        // an empty queue answers nullopt, the same as a cancelled dialog.
        dlg.openAnswers.push_back(path);
        player.OnOpenFile();
    }

    TempDir dir;
    VirtualClock clock;
    FakeAudioDevice device;
    FakePlayerDialog dlg;
    CClipCommands clip;
    CPlayerControl player;
};

TEST_F(PlayerControlTest, OpenPlaysTheChosenFileFromTheStart)
{
    const std::string song = Song("歌曲 one.mp3");
    Open(song);

    EXPECT_EQ(g_strFilePath, song);
    EXPECT_EQ(dlg.text[IDC_GROUP_FILE], "打开MP3文件--->[歌曲 one.mp3]");
    // The player stops and closes its current device even when that is id 0, then opens; the fake
    // numbers devices from 1, and the play spans 0 to the full 240000 ms.
    EXPECT_EQ(device.log, (std::vector<std::string>{"stop 0", "close 0", "open " + song + " -> 1", "play 1 0 240000"}));
    EXPECT_EQ(g_wDeviceId, 1u);
    EXPECT_EQ(g_dwTotalMs, kSongMs);
    EXPECT_TRUE(dlg.enabled[IDC_SLIDER_POS]);
    EXPECT_TRUE(dlg.enabled[IDC_BTN_PREVIEW]);
    EXPECT_EQ(dlg.sliderMin, 0);
    // 240000 ms divided by 1000 gives the slider's 240 whole seconds.
    EXPECT_EQ(dlg.sliderMax, 240);
    EXPECT_EQ(dlg.timers, (std::map<unsigned, unsigned>{{TIMER_SECONDS, 1000}, {TIMER_STATUS, 300}}));
    // The seconds timer (id 0, 1000 ms) is set before the status timer (id 1, 300 ms), and both
    // after the dialog closes.
    EXPECT_EQ(dlg.events, (std::vector<std::string>{"open dialog", "set timer 0", "set timer 1"}));
}

TEST_F(PlayerControlTest, CancelledOpenChangesNothing)
{
    Open(Song("a.mp3"));
    device.log.clear();
    dlg.events.clear();
    // nullopt is the cancelled answer; only the dialog event follows, with no device command, and
    // device 1 stays current.
    dlg.openAnswers.push_back(std::nullopt);
    player.OnOpenFile();

    EXPECT_EQ(dlg.events, std::vector<std::string>{"open dialog"});
    EXPECT_TRUE(device.log.empty());
    EXPECT_EQ(dlg.text[IDC_GROUP_FILE], "打开MP3文件--->[a.mp3]");
    EXPECT_EQ(g_wDeviceId, 1u);
}

TEST_F(PlayerControlTest, ReplayWithNoFileAndTheOpenDialogCancelledReportsTheEndAtOnce)
{
    // No answer is queued, so the Open dialog reports a cancel. Replay goes on with device 0,
    // whose length and position the fake reports as 0.
    player.OnReplay();

    EXPECT_EQ(dlg.events.front(), "open dialog");
    EXPECT_EQ(g_wDeviceId, 0u);
    EXPECT_EQ(g_dwTotalMs, 0u);
    EXPECT_TRUE(dlg.enabled[IDC_SLIDER_POS]);
    EXPECT_TRUE(dlg.enabled[IDC_BTN_PREVIEW]);
    // A total of 0 ms gives a slider range of 0 to 0.
    EXPECT_EQ(dlg.sliderMax, 0);
    EXPECT_TRUE(dlg.Running(TIMER_SECONDS));
    EXPECT_TRUE(dlg.Running(TIMER_STATUS));

    // Every position is 0, so each timer's first tick meets its end test:
    // the seconds tick shows 0/0 and stops its timer, the status tick
    // reports the end and stops both. (In real time the 300 ms status tick
    // comes first and stops the seconds timer before it ever shows 0/0.)
    player.OnTimer(TIMER_SECONDS);
    EXPECT_EQ(dlg.text[IDC_STATIC_SECONDS], "0/0[秒]");
    EXPECT_EQ(dlg.sliderPos, 0);
    EXPECT_FALSE(dlg.Running(TIMER_SECONDS));
    EXPECT_TRUE(dlg.Running(TIMER_STATUS));

    player.OnTimer(TIMER_STATUS);
    EXPECT_EQ(dlg.text[IDC_STATIC_STATUS], "状态：播放完毕");
    EXPECT_EQ(dlg.text[IDC_STATIC_MARQUEE], "");
    EXPECT_FALSE(dlg.Running(TIMER_STATUS));

    // Delivered at their real intervals, the status tick alone ends it all.
    player.OnReplay();
    // The status timer falls due at 300 ms, long before the seconds timer at 1000 ms, and its end
    // test kills both, so the seconds tick is never delivered.
    dlg.RunFor(1000);
    EXPECT_EQ(dlg.text[IDC_STATIC_STATUS], "状态：播放完毕");
    EXPECT_TRUE(dlg.timers.empty());
}

TEST_F(PlayerControlTest, ReplayWithNoFileAndAPickPlaysItTwiceFromTheStart)
{
    const std::string song = Song("b.mp3");
    dlg.openAnswers.push_back(song);
    // OnReplay first runs the open with this pick, which plays the file as device 1. It then
    // replays: device 1 is stopped and closed, and the file is reopened as device 2.
    player.OnReplay();

    EXPECT_EQ(device.log, (std::vector<std::string>{"stop 0", "close 0", "open " + song + " -> 1", "play 1 0 240000",
                                                    "stop 1", "close 1", "open " + song + " -> 2",
                                                    "play 2 0 240000"}));
    EXPECT_EQ(g_wDeviceId, 2u);
}

TEST_F(PlayerControlTest, ReplayPlaysOnlyTheLow24BitsOfAVeryLongLength)
{
    // 0x1000000 is 16777216, so the length is 16782216 ms; its low 24 bits are 5000, the end the
    // play command receives.
    const DWORD longMs = 0x1000000 + 5000;
    Open(Song("long.mp3", longMs));
    EXPECT_EQ(device.log.back(), "play 1 0 5000");
}

TEST_F(PlayerControlTest, StopResetsTheUpperPartAndClosesTheDevice)
{
    Open(Song("a.mp3"));
    // Status ticks fall at 300, 600 … 12300 ms, 41 in all. Since 41 is 6·6+5, the six-step cycle
    // leaves the marquee at its fifth step, which is not empty.
    dlg.RunFor(12345);
    const std::string marquee = g_strMarquee;
    ASSERT_FALSE(marquee.empty());
    device.log.clear();

    player.OnStop();

    // Stop sends only stop and close to device 1 and drops the id to 0, and both timers are
    // killed.
    EXPECT_EQ(device.log, (std::vector<std::string>{"stop 1", "close 1"}));
    EXPECT_EQ(g_wDeviceId, 0u);
    EXPECT_TRUE(dlg.timers.empty());
    EXPECT_EQ(dlg.text[IDC_STATIC_SECONDS], "当前秒数/总秒数");
    EXPECT_EQ(dlg.sliderPos, 0);
    EXPECT_FALSE(dlg.enabled[IDC_SLIDER_POS]);
    EXPECT_FALSE(dlg.enabled[IDC_BTN_PREVIEW]);
    EXPECT_EQ(dlg.text[IDC_STATIC_MARQUEE], "");
    EXPECT_EQ(dlg.text[IDC_STATIC_STATUS], "状态：停止");
    // What stop leaves alone.
    EXPECT_EQ(g_dwTotalMs, kSongMs);
    EXPECT_FALSE(g_strFilePath.empty());
    EXPECT_EQ(g_strMarquee, marquee);
}

TEST_F(PlayerControlTest, ProgressLinesFollowThePlay)
{
    Open(Song("a.mp3"));
    // Seconds ticks at 1000 … 12000 ms read the device position, 12000 ms, and show it in whole
    // seconds: 12 of 240.
    dlg.RunFor(12000);
    EXPECT_EQ(dlg.text[IDC_STATIC_SECONDS], "12/240[秒]");
    EXPECT_EQ(dlg.sliderPos, 12);

    // A status tick at 12.345 s shows milliseconds.
    clock.now += 345;
    player.OnTimer(TIMER_STATUS);
    EXPECT_EQ(dlg.text[IDC_STATIC_STATUS], "状态：播放[12345/240000]");
}

TEST_F(PlayerControlTest, MarqueeCyclesThroughSixSteps)
{
    Open(Song("a.mp3"));
    std::vector<std::string> seen;
    // Each 300 ms window holds exactly one status tick, and the marquee advances one step per
    // status tick; the seconds ticks at 1000 and 2000 ms leave it alone.
    for (int i = 0; i < 7; ++i) {
        dlg.RunFor(300);
        seen.push_back(dlg.text[IDC_STATIC_MARQUEE]);
    }
    EXPECT_EQ(seen, (std::vector<std::string>{">", ">>", ">>>", ">>>>", ">>>>>", "", ">"}));

    // It keeps its place across a stop and a new play.
    player.OnStop();
    // The marquee last showed ">", so the first status tick after replay shows ">>". Stop blanks
    // the label but keeps g_strMarquee, and the next play continues from it.
    player.OnReplay();
    dlg.RunFor(300);
    EXPECT_EQ(dlg.text[IDC_STATIC_MARQUEE], ">>");
}

TEST_F(PlayerControlTest, EndOfTheSongIsReportedAndStopsBothTimers)
{
    // The fake device caps the position at 4500 ms, and 4500 / 1000 gives 4 whole seconds for both
    // the position and the total.
    Open(Song("short.mp3", 4500));
    // Ten seconds run well past the end, so the status tick that sees the end stops both timers.
    dlg.RunFor(10000);

    EXPECT_EQ(dlg.text[IDC_STATIC_STATUS], "状态：播放完毕");
    EXPECT_EQ(dlg.text[IDC_STATIC_MARQUEE], "");
    EXPECT_EQ(dlg.text[IDC_STATIC_SECONDS], "4/4[秒]");
    EXPECT_EQ(dlg.sliderPos, 4);
    EXPECT_TRUE(dlg.timers.empty());
    // The window stays in "played to the end": bar and preview enabled.
    EXPECT_TRUE(dlg.enabled[IDC_SLIDER_POS]);
    EXPECT_TRUE(dlg.enabled[IDC_BTN_PREVIEW]);
}

TEST_F(PlayerControlTest, SeekPlaysFromTheBarsWholeSecondAndRestartsTheStatusTimer)
{
    Open(Song("a.mp3"));
    dlg.RunFor(2000);
    device.log.clear();
    // GetSliderPos returns this value as set, unclamped.
    dlg.sliderPos = 37;  // where the user let go
    dlg.events.clear();

    player.OnSliderReleased();

    // 37 whole seconds become a play from 37000 ms to the full length. Only the status timer is
    // set again; the seconds timer keeps its own schedule.
    EXPECT_EQ(device.log, std::vector<std::string>{"play 1 37000 240000"});
    EXPECT_EQ(dlg.events, std::vector<std::string>{"set timer 1"});
    // The seconds timer was next due at clock 3000; by then 1000 ms of the seek have played,
    // giving 38000 ms, shown as 38.
    dlg.RunFor(1000);
    EXPECT_EQ(dlg.text[IDC_STATIC_SECONDS], "38/240[秒]");
}

TEST_F(PlayerControlTest, SeekAfterTheEndBringsBackOnlyTheStatusLine)
{
    Open(Song("short.mp3", 4500));
    dlg.RunFor(10000);
    ASSERT_TRUE(dlg.timers.empty());
    dlg.sliderPos = 1;

    // With no timer running, the seek starts only the status timer, so the seconds line and the
    // slider stay where the end left them.
    player.OnSliderReleased();
    EXPECT_TRUE(dlg.Running(TIMER_STATUS));
    EXPECT_FALSE(dlg.Running(TIMER_SECONDS));
    // Play restarted at 1000 ms with the clock at 10000; 600 ms later the device reports 1600 of
    // 4500.
    dlg.RunFor(600);
    EXPECT_EQ(dlg.text[IDC_STATIC_STATUS], "状态：播放[1600/4500]");
    EXPECT_EQ(dlg.text[IDC_STATIC_SECONDS], "4/4[秒]");  // no longer follows
    EXPECT_EQ(dlg.sliderPos, 1);
    EXPECT_EQ(dlg.text[IDC_STATIC_MARQUEE], ">>>>>");  // 15 ticks to the end, then 2 more

    // Playing from 1000 ms, the end at 4500 comes 3500 ms later, within these 5 s, and the status
    // tick that sees it kills the timer.
    dlg.RunFor(5000);
    EXPECT_EQ(dlg.text[IDC_STATIC_STATUS], "状态：播放完毕");
    EXPECT_TRUE(dlg.timers.empty());
}

TEST_F(PlayerControlTest, PreviewPlaysTheMarkedRangeToTheMillisecond)
{
    Open(Song("a.mp3"));
    g_dwStartMs = 12345;
    g_dwEndMs = 20999;
    // In button mode the boxes are ignored; the play uses the stored 12345 and 20999 ms to the
    // millisecond.
    dlg.text[IDC_EDIT_START] = "12";
    dlg.text[IDC_EDIT_END] = "20";
    device.log.clear();

    player.OnPreview();

    EXPECT_TRUE(dlg.messages.empty());
    EXPECT_EQ(device.log, std::vector<std::string>{"play 1 12345 20999"});
    EXPECT_TRUE(dlg.Running(TIMER_SECONDS));
    EXPECT_FALSE(dlg.Running(TIMER_STATUS));
    EXPECT_EQ(dlg.text[IDC_STATIC_MARQUEE], "");
    // Preview keeps the seconds timer running but kills the status timer and blanks the marquee.
    EXPECT_EQ(dlg.text[IDC_STATIC_STATUS], "状态：欣赏截取的部分");

    // The range ends before the total, so the seconds line stays at its end.
    dlg.RunFor(30000);
    EXPECT_EQ(dlg.text[IDC_STATIC_SECONDS], "20/240[秒]");
    EXPECT_TRUE(dlg.Running(TIMER_SECONDS));
}

TEST_F(PlayerControlTest, PreviewInTypedEntryModeReadsTheBoxes)
{
    Open(Song("a.mp3"));
    g_dwStartMs = 1;
    g_dwEndMs = 2;
    // The check box becomes typed mode only when the player calls UpdateData, which copies it into
    // manualEntry.
    dlg.checkBox = true;
    // The boxes go through ParseDlgItemInt, which reads " 7" as 7; the seconds become 7000 and
    // 9000 ms and replace the stored 1 and 2.
    dlg.text[IDC_EDIT_START] = " 7";
    dlg.text[IDC_EDIT_END] = "9";
    device.log.clear();

    player.OnPreview();

    EXPECT_EQ(g_dwStartMs, 7000u);
    EXPECT_EQ(g_dwEndMs, 9000u);
    EXPECT_EQ(device.log, std::vector<std::string>{"play 1 7000 9000"});
}

// One refusal case: `typed` selects typed mode through the check box, the two texts fill the
// boxes, startMs and endMs set the stored range, and `message` is the single warning expected.
struct RefusalCase {
    const char* name;
    bool typed;
    const char* startText;
    const char* endText;
    DWORD startMs, endMs;
    const char* message;
};

class PreviewRefusalTest : public PlayerControlTest, public ::testing::WithParamInterface<RefusalCase> {};

TEST_P(PreviewRefusalTest, ShowsItsMessageAndPlaysNothing)
{
    const RefusalCase& c = GetParam();
    // A 60000 ms song, so an end of exactly 60000 reaches the total.
    Open(Song("a.mp3", 60000));
    dlg.checkBox = c.typed;
    dlg.text[IDC_EDIT_START] = c.startText;
    dlg.text[IDC_EDIT_END] = c.endText;
    g_dwStartMs = c.startMs;
    g_dwEndMs = c.endMs;
    device.log.clear();
    dlg.events.clear();

    player.OnPreview();

    ASSERT_EQ(dlg.messages.size(), 1u);
    EXPECT_EQ(dlg.messages[0].text, c.message);
    EXPECT_EQ(dlg.messages[0].icon, MessageIcon::Warning);
    EXPECT_TRUE(device.log.empty());
    // A refusal sends no device command and leaves the running status timer alone.
    EXPECT_TRUE(dlg.Running(TIMER_STATUS));
}

// The typed "abc" and "-3" give the NoEnd and EndPastTotal messages, the results CheckRange gives
// for an end of 0 and for -3000 read as unsigned.
INSTANTIATE_TEST_SUITE_P(
    Refusals, PreviewRefusalTest,
    ::testing::Values(
        RefusalCase{"NoEnd", false, "", "", 10000, 0, "无法欣赏新截取的MP3文件，可能没有截取！"},
        RefusalCase{"EndBeforeStart", false, "", "", 20000, 10000, "无法欣赏新截取的MP3文件，结束秒数大于起始秒数！"},
        RefusalCase{"EndEqualsStart", false, "", "", 20000, 20000, "无法欣赏新截取的MP3文件，结束秒数大于起始秒数！"},
        RefusalCase{"EndAtTotal", false, "", "", 0, 60000, "无法欣赏新截取的MP3文件，结束秒数超出总秒数！"},
        RefusalCase{"TypedNotANumber", true, "3", "abc", 0, 0, "无法欣赏新截取的MP3文件，可能没有截取！"},
        RefusalCase{"TypedNegativeEnd", true, "3", "-3", 0, 0, "无法欣赏新截取的MP3文件，结束秒数超出总秒数！"},
        // Button mode ignores the boxes: the stored end of 0 is refused.
        RefusalCase{"ButtonModeIgnoresBoxes", false, "3", "9", 3000, 0, "无法欣赏新截取的MP3文件，可能没有截取！"}),
    [](const auto& param) { return std::string(param.param.name); });

TEST_F(PlayerControlTest, PreviewOfADeletedSourceSaysSoThenOffersTheOpenDialog)
{
    const std::string song = Song("gone.mp3");
    Open(song);
    g_dwStartMs = 1000;
    g_dwEndMs = 2000;
    // The file is gone, but the fake device still knows its path; only the preview's existence
    // check notices.
    std::remove(song.c_str());
    dlg.events.clear();
    device.log.clear();
    const std::string other = Song("other.mp3", 90000);
    // The queued pick answers the Open dialog that follows the warning.
    dlg.openAnswers.push_back(other);

    player.OnPreview();

    // The warning comes before the Open dialog in the event order.
    ASSERT_GE(dlg.events.size(), 2u);
    EXPECT_EQ(dlg.events[0], "message 无法找到MP3文件，请重新打开一个MP3文件重新截取！");
    EXPECT_EQ(dlg.events[1], "open dialog");
    EXPECT_EQ(dlg.messages[0].icon, MessageIcon::Warning);
    // The pick is opened and played whole; the range itself is not played.
    EXPECT_EQ(device.log, (std::vector<std::string>{"stop 1", "close 1", "open " + other + " -> 2", "play 2 0 90000"}));
    EXPECT_EQ(g_strFilePath, other);
}

TEST_F(PlayerControlTest, OpeningASecondFileClosesTheFirstAndKeepsTheRange)
{
    const std::string first = Song("first.mp3"), second = Song("second.mp3", 30000);
    Open(first);
    dlg.RunFor(5000);
    // After 5000 ms the start mark reads 5000 from the device, shown as "5"; three seconds later
    // the end mark reads 8000, shown as "8".
    clip.OnSetStart();
    dlg.RunFor(3000);
    clip.OnSetEnd();
    ASSERT_EQ(dlg.text[IDC_EDIT_START], "5");
    ASSERT_EQ(dlg.text[IDC_EDIT_END], "8");
    device.log.clear();

    // Opening replaces device 1 with device 2 and resets the slider to 30 s, while the marked
    // range and its boxes stay as they were.
    Open(second);

    EXPECT_EQ(device.log, (std::vector<std::string>{"stop 1", "close 1", "open " + second + " -> 2", "play 2 0 30000"}));
    EXPECT_EQ(g_dwStartMs, 5000u);
    EXPECT_EQ(g_dwEndMs, 8000u);
    EXPECT_EQ(dlg.text[IDC_EDIT_START], "5");
    EXPECT_EQ(dlg.text[IDC_EDIT_END], "8");
    EXPECT_EQ(dlg.text[IDC_GROUP_FILE], "打开MP3文件--->[second.mp3]");
    EXPECT_EQ(dlg.sliderMax, 30);
}

TEST(FileNameFromPathTest, TakesTheBytesAfterTheLastSeparator)
{
    const struct {
        const char* path;
        const char* name;
    } cases[] = {
        {"", ""},
        {"/home/user/music/song.mp3", "song.mp3"},
        {"/home/user/音乐/歌曲.mp3", "歌曲.mp3"},
        {"relative/dir/a.mp3", "a.mp3"},
        {"/music/", ""},
        {"/song.mp3", "song.mp3"},  // separator only at index 0
        {"song.mp3", "song.mp3"},   // no separator at all
        {"/", ""},
        {"a//b", "b"},
    };
    // "/" and "/music/" give an empty name because nothing follows the last separator; "a//b"
    // takes what follows the second slash. Each failure names its path, since all cases share one
    // test.
    for (const auto& c : cases)
        EXPECT_EQ(FileNameFromPath(c.path), c.name) << "path \"" << c.path << "\"";
}

}  // namespace
