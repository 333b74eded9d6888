// The window under load, on Qt's offscreen platform with the real audio
// device on SDL's silent driver: every button (and Enter, Escape, the bar
// and the credit label) pressed in every state of the player's table, and
// second and third files, good and bad, opened while one plays. Nothing may
// crash or hang; every message is one of the program's own, owned by the
// dialog; the length the window holds is always the open device's.

#include <QLineEdit>
#include <QSlider>
#include <QTest>

#include <gtest/gtest.h>

#include <chrono>
#include <deque>
#include <filesystem>
#include <functional>
#include <random>

#include "CallWatchdog.h"
#include "dialog/ClipState.h"
#include "dialog/RangeCheck.h"
#include "dialog/resource.h"
#include "save/SegmentWriter.h"
#include "TestSupport.h"
#include "ui/AudioDeviceCommands.h"
#include "ui/CutterDlg.h"
#include "ui/DialogBuilder.h"

using namespace dialog;
using namespace save;
using namespace ui;

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// The Open dialog answers from a queue (empty: the user cancels); Save As
// always answers a new name; message boxes and addresses are recorded.
class RecordingServices : public IDialogServices {
public:
    struct Box {
        QWidget* owner;
        std::string caption, text;
    };
    std::deque<std::string> opens;
    std::string saveFolder;
    int saves = 0;
    std::vector<Box> boxes;
    int urls = 0;

    void MessageBox(QWidget* owner, const std::string& caption, const std::string& text, MessageIcon) override
    {
        boxes.push_back({owner, caption, text});
    }
    std::optional<std::string> FileDialog(QWidget*, const FileDialogParams& params) override
    {
        if (params.save)
            return saveFolder + "/cut-" + std::to_string(++saves);
        if (opens.empty())
            return std::nullopt;
        std::string next = opens.front();
        opens.pop_front();
        return next;
    }
    void OpenUrl(const QUrl&) override { ++urls; }
};

bool IsProgramMessage(const std::string& text)
{
    static const std::vector<std::string> fixed = [] {
        std::vector<std::string> v = {"MP3音频文件必须在播放状态才能设置当前起始点！",
                                      "MP3音频文件必须在播放状态才能设置结束点！",
                                      "无法找到MP3文件，请重新打开一个MP3文件重新截取！", kMsgOutputExists,
                                      kMsgSourceFailed};
        for (auto r : {RangeCheckResult::NoEnd, RangeCheckResult::EndNotAfterStart, RangeCheckResult::EndPastTotal}) {
            v.push_back(PreviewRangeMessage(r));
            v.push_back(SaveRangeMessage(r));
        }
        return v;
    }();
    if (std::find(fixed.begin(), fixed.end(), text) != fixed.end())
        return true;
    return text.starts_with("恭喜你！新MP3文件成功生成！") || text.starts_with("打开文件\r\n");
}

// Songs made once: two formats, and noise named .mp3.
TempDir* g_songs = nullptr;
std::string g_songA, g_songB, g_noise;

enum class State { NoFile, Playing, PlayedOut, Previewing, Stopped };

// Public helpers: the table of presses below drives the window through them.
class WindowLoadTest : public ::testing::Test {
public:
    static void SetUpTestSuite()
    {
        g_songs = new TempDir;
        ToneParams a;
        a.durationMs = 3000;
        g_songA = MakeToneMp3(*g_songs / "歌 A.mp3", a, {"-b", "128"});
        ToneParams b = a;
        b.durationMs = 2500;
        b.sampleRate = 22050;
        b.channels = 1;
        g_songB = MakeToneMp3(*g_songs / "song 'B'.mp3", b, {"-V2", "-m", "m"});
        g_noise = *g_songs / "noise.mp3";
        std::mt19937 gen(7);
        std::string bytes(40000, '\0');
        for (char& c : bytes)
            c = static_cast<char>(gen());
        WriteBytes(g_noise, bytes);
    }
    static void TearDownTestSuite()
    {
        delete g_songs;
        g_songs = nullptr;
    }

    void SetUp() override { services.saveFolder = saves.path(); }

    void Fresh()
    {
        dlg.reset();
        g_strFilePath.clear();
        g_strMarquee.clear();
        g_dwPlayFrom = g_dwStartMs = g_dwEndMs = g_dwTotalMs = 0;
        g_wDeviceId = 0;
        services.boxes.clear();
        dlg = std::make_unique<CCutterDlg>(device, services);
        dlg->show();
    }
    QWidget* Control(int id) { return dlg->Control(id); }
    std::string Text(int id) { return ControlText(Control(id)).toStdString(); }
    void Click(int id) { QTest::mouseClick(Control(id), Qt::LeftButton); }
    void Open(const std::string& path)
    {
        services.opens.push_back(path);
        Click(IDOK);
    }
    void Type(int id, const char* text)
    {
        auto* edit = static_cast<QLineEdit*>(Control(id));
        edit->selectAll();
        QTest::keyClicks(edit, text);
    }
    // Presses and releases the mouse on the bar at its right end.
    void ReleaseBarAtTheEnd()
    {
        auto* bar = static_cast<QSlider*>(Control(IDC_SLIDER_POS));
        dlg->SetSliderPos(bar->maximum());
        const QPoint end(bar->width() - 2, bar->height() / 2);
        QTest::mousePress(bar, Qt::LeftButton, {}, end);
        QTest::mouseRelease(bar, Qt::LeftButton, {}, end);
    }
    // Runs the event loop until `done`; false after 5 s (a hang, not a wait).
    static bool WaitFor(const std::function<bool()>& done)
    {
        const auto deadline = std::chrono::steady_clock::now() + 5s;
        while (!done()) {
            if (std::chrono::steady_clock::now() > deadline)
                return false;
            QTest::qWait(2);
        }
        return true;
    }
    DWORD Position() { return device.Status(g_wDeviceId, MCI_STATUS_POSITION); }
    // The open device has played past `ms` (it plays on its own thread).
    bool WaitForPosition(DWORD ms)
    {
        return WaitFor([&] { return g_wDeviceId == 0 || Position() > ms || Position() >= g_dwTotalMs; });
    }
    // One tick of each running timer, as its interval would bring: the
    // handlers run against whatever the press left behind, without waiting
    // out the intervals.
    void Tick()
    {
        QCoreApplication::processEvents();
        for (unsigned id : {TIMER_SECONDS, TIMER_STATUS}) {
            if (dlg->Timer(id))
                dlg->Dispatch(CCutterDlg::MapEvent::Timer, 0, id);
        }
    }

    void Bring(State state)
    {
        Fresh();
        if (state == State::NoFile)
            return;
        Open(g_songA);
        ASSERT_NE(g_wDeviceId, 0u);
        switch (state) {
        case State::PlayedOut:
            ReleaseBarAtTheEnd();
            ASSERT_TRUE(WaitFor([&] { return Position() >= g_dwTotalMs; })) << Position();
            Tick();
            ASSERT_EQ(Text(IDC_STATIC_STATUS), "状态：播放完毕");
            break;
        case State::Previewing:
            Click(IDC_CHECK_MANUAL);
            Type(IDC_EDIT_START, "0");
            Type(IDC_EDIT_END, "2");
            Click(IDC_BTN_PREVIEW);
            ASSERT_EQ(Text(IDC_STATIC_STATUS), "状态：欣赏截取的部分");
            break;
        case State::Stopped:
            Click(IDC_BTN_STOP);
            ASSERT_EQ(Text(IDC_STATIC_STATUS), "状态：停止");
            break;
        default:
            break;
        }
    }

    // What must hold after anything: the window took no foreign message,
    // and the length it holds is the open device's.
    void CheckConsistent(const std::string& what)
    {
        for (const auto& box : services.boxes) {
            EXPECT_EQ(box.owner, dlg.get()) << what;
            EXPECT_EQ(box.caption, g_strAppTitle) << what;
            EXPECT_TRUE(IsProgramMessage(box.text)) << what << ": " << box.text;
        }
        // Stop closes the device and keeps the length, as designed.
        if (g_wDeviceId != 0) {
            EXPECT_EQ(g_dwTotalMs, device.Status(g_wDeviceId, MCI_STATUS_LENGTH)) << what;
        }
        const std::string status = Text(IDC_STATIC_STATUS);
        unsigned pos = 0, total = 0;
        if (std::sscanf(status.c_str(), "状态：播放[%u/%u]", &pos, &total) == 2) {
            EXPECT_LE(pos, total) << what << ": " << status;
        }
    }

    TempDir saves;
    AudioDeviceCommands device;
    RecordingServices services;
    std::unique_ptr<CCutterDlg> dlg;
    CallWatchdog dog{10s};
};

struct Press {
    const char* name;
    std::function<void(WindowLoadTest&)> press;
    bool endsTheDialog = false;
};

class EveryButtonInEveryState : public WindowLoadTest, public ::testing::WithParamInterface<State> {};

TEST_P(EveryButtonInEveryState, NothingCrashesOrSticks)
{
    // One device serves every press; each press starts from a fresh window.
    const Press presses[] = {
        {"Open another file", [](WindowLoadTest& t) { t.Open(g_songB); }},
        {"Open noise named .mp3", [](WindowLoadTest& t) { t.Open(g_noise); }},
        {"Open, cancelled", [](WindowLoadTest& t) { t.Click(IDOK); }},
        {"Enter, cancelled", [](WindowLoadTest& t) { QTest::keyClick(t.dlg.get(), Qt::Key_Return); }},
        {"Play again", [](WindowLoadTest& t) { t.Click(IDC_BTN_REPLAY); }},
        {"Stop", [](WindowLoadTest& t) { t.Click(IDC_BTN_STOP); }},
        {"Set start", [](WindowLoadTest& t) { t.Click(IDC_BTN_SET_START); }},
        {"Set end", [](WindowLoadTest& t) { t.Click(IDC_BTN_SET_END); }},
        {"Preview", [](WindowLoadTest& t) { t.Click(IDC_BTN_PREVIEW); }},
        {"Typed entry on or off", [](WindowLoadTest& t) { t.Click(IDC_CHECK_MANUAL); }},
        {"Save", [](WindowLoadTest& t) { t.Click(IDC_BTN_SAVE); }},
        {"Release the bar", [](WindowLoadTest& t) { t.ReleaseBarAtTheEnd(); }},
        {"Click the credit line", [](WindowLoadTest& t) { t.Click(IDC_STATIC_CREDIT); }},
        {"Exit", [](WindowLoadTest& t) { t.Click(IDCANCEL); }, true},
        {"Escape", [](WindowLoadTest& t) { QTest::keyClick(t.dlg.get(), Qt::Key_Escape); }, true},
    };
    for (const Press& p : presses) {
        SCOPED_TRACE(p.name);
        Bring(GetParam());
        if (HasFatalFailure())
            return;
        {
            CallWatchdog::Scope s(dog, p.name);
            p.press(*this);
        }
        // Each running timer ticks once against what the press left.
        Tick();
        EXPECT_EQ(dlg->isVisible(), !p.endsTheDialog);
        CheckConsistent(p.name);
    }
}

const char* const kStateNames[] = {"NoFile", "Playing", "PlayedOut", "Previewing", "Stopped"};
void PrintTo(State s, std::ostream* os)
{
    *os << kStateNames[static_cast<int>(s)];
}
std::string StateName(const ::testing::TestParamInfo<State>& info)
{
    return kStateNames[static_cast<int>(info.param)];
}

INSTANTIATE_TEST_SUITE_P(States, EveryButtonInEveryState,
                         ::testing::Values(State::NoFile, State::Playing, State::PlayedOut, State::Previewing,
                                           State::Stopped),
                         StateName);

TEST_F(WindowLoadTest, SecondAndThirdFilesWhilePlaying)
{
    Fresh();
    Open(g_songA);
    ASSERT_TRUE(WaitForPosition(100));
    // A second song of another format while the first plays.
    Open(g_songB);
    ASSERT_TRUE(WaitForPosition(100));
    Tick();
    EXPECT_EQ(Text(IDC_GROUP_FILE), "打开MP3文件--->[" + fs::path(g_songB).filename().string() + "]");
    EXPECT_EQ(g_dwTotalMs, device.Status(g_wDeviceId, MCI_STATUS_LENGTH));
    EXPECT_NE(dlg->Timer(TIMER_STATUS), nullptr);
    CheckConsistent("second file");

    // Listening to a range, then a third file that is not audio at all: the
    // device refuses it and the timers report the end on their first tick.
    Click(IDC_CHECK_MANUAL);
    Type(IDC_EDIT_START, "0");
    Type(IDC_EDIT_END, "1");
    Click(IDC_BTN_PREVIEW);
    ASSERT_TRUE(WaitForPosition(50));
    Open(g_noise);
    EXPECT_EQ(g_wDeviceId, 0u);
    Tick();
    EXPECT_EQ(Text(IDC_STATIC_STATUS), "状态：播放完毕");
    CheckConsistent("third file, noise");

    // Back to a real song, which then vanishes while it plays.
    const std::string doomed = saves / "doomed.mp3";
    fs::copy_file(g_songA, doomed);
    Open(doomed);
    ASSERT_NE(g_wDeviceId, 0u);
    ASSERT_TRUE(WaitForPosition(100));
    fs::remove(doomed);
    // It plays on from the open file after the name is gone.
    EXPECT_TRUE(WaitForPosition(Position() + 200));
    Tick();
    Click(IDC_BTN_PREVIEW);  // the range check passes; the file is gone
    EXPECT_EQ(services.boxes.back().text, "无法找到MP3文件，请重新打开一个MP3文件重新截取！");
    Click(IDC_BTN_REPLAY);
    EXPECT_EQ(g_wDeviceId, 0u);
    Click(IDC_BTN_SAVE);
    EXPECT_EQ(services.boxes.back().text, SaveRangeMessage(RangeCheckResult::EndPastTotal));
    Tick();
    CheckConsistent("file deleted while playing");

    // Many opens in quick succession, alternating formats.
    for (int i = 0; i < 40; ++i) {
        CallWatchdog::Scope s(dog, "quick open");
        Open(i % 2 ? g_songA : g_songB);
        // Mostly the next open comes before any sound; now and then after.
        if (i % 5 == 0) {
            EXPECT_TRUE(WaitForPosition(0));
        }
        QCoreApplication::processEvents();
    }
    EXPECT_NE(g_wDeviceId, 0u);
    EXPECT_TRUE(WaitForPosition(100));
    Tick();
    CheckConsistent("quick opens");
    QTest::keyClick(dlg.get(), Qt::Key_Escape);
    EXPECT_FALSE(dlg->isVisible());
}

}  // namespace
