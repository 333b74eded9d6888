// The position bar's backdrop: where the song's levels and the marked range
// go along the bar (under the thumb for every second), how a column sums up
// the steps beneath it, the colours in light, dark and high-contrast themes,
// the window keeping it with the song, and once as pixels.
#include <QApplication>
#include <QImage>
#include <QLineEdit>
#include <QStyle>
#include <QStyleOptionSlider>
#include <QTest>

#include <gtest/gtest.h>

#include <cmath>
#include <condition_variable>
#include <limits>
#include <mutex>

#include "ClipStateTesting.h"
#include "EventLoopWait.h"
#include "dialog/ClipState.h"
#include "dialog/resource.h"
#include "PlayerFakes.h"
#include "ScriptedServices.h"
#include "TestSupport.h"
#include "ui/CutterDlg.h"
#include "ui/Legibility.h"
#include "ui/LoudnessBackdrop.h"
#include "ui/PositionBar.h"

using namespace dialog;
using namespace ui;

namespace {

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

TEST(LoudnessBackdropTest, MomentsLieUnderTheThumbAndInsideTheGroove)
{
    const BarTrack bar{10, 410, 240, 0, 420};  // 240 s: 400 pixels of thumb travel
    const BarTrack shortSong{10, 10, 0, 0, 420};  // a song under a second
    const struct {
        const BarTrack& track;
        double ms;
        std::uint32_t totalMs;
        double x;
    } cases[] = {
        {bar, 0, 240900, 10},
        {bar, 120000, 240900, 210},
        {bar, 240000, 240900, 410},       // the thumb's last place
        {bar, 240900, 240900, 411.5},     // the rest of the last second, past it
        {bar, 999999, 240900, 420},       // never past the groove
        {shortSong, 0, 800, 0},           // spread over the groove
        {shortSong, 400, 800, 210},
        {shortSong, 800, 800, 420},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.ms);
        EXPECT_DOUBLE_EQ(XAtMs(c.track, c.ms, c.totalMs), c.x);
        if (c.ms >= 0 && c.x > c.track.left && c.x < c.track.right) {
            EXPECT_NEAR(MsAtX(c.track, c.x, c.totalMs), c.ms, 1e-6);
        }
    }
    const Span marked = MarkedSpan(bar, 60000, 90000, 240900);
    EXPECT_DOUBLE_EQ(marked.x0, 110);
    EXPECT_DOUBLE_EQ(marked.x1, 160);
}

// On the real bar, with the style's own thumb: the thumb's centre at every
// second of the range is where that second is drawn.
TEST(LoudnessBackdropTest, TheStylesThumbStandsOverItsSecond)
{
    for (const int maxSec : {1, 7, 240, 3600}) {
        SCOPED_TRACE(maxSec);
        CPositionBar bar;
        bar.resize(436, 24);
        bar.SetRange(0, maxSec);
        const BarTrack track = bar.Track();
        for (const int sec : {0, maxSec / 3, maxSec / 2, maxSec}) {
            bar.SetPosition(sec);
            QStyleOptionSlider opt;
            opt.initFrom(&bar);
            opt.orientation = Qt::Horizontal;
            opt.minimum = 0;
            opt.maximum = maxSec;
            opt.sliderPosition = sec;
            opt.sliderValue = sec;
            const QRect thumb = bar.style()->subControlRect(QStyle::CC_Slider, &opt, QStyle::SC_SliderHandle, &bar);
            EXPECT_NEAR(XAtMs(track, sec * 1000.0, std::uint32_t(maxSec) * 1000u + 500u), QRectF(thumb).center().x(), 0.5)
                << "second " << sec;
        }
    }
}

TEST(LoudnessBackdropTest, AColumnIsThePowerMeanOfTheStepsBeneathIt)
{
    // 4 s: 2 s at -6 dBFS, 1 s at -40, then 1 s not measured yet.
    SongLevels levels;
    levels.sampleRate = 44100;
    levels.samples = 4 * 44100;
    levels.rmsDb.assign(400, kNaN);
    std::fill_n(levels.rmsDb.begin(), 200, -6.0f);
    std::fill_n(levels.rmsDb.begin() + 200, 100, -40.0f);
    const BarTrack track{0, 400, 4, 0, 500};  // 100 pixels a second; the groove goes on past the song
    const std::vector<float> columns = ColumnLevels(levels, track, 4000, 0, 1, 500);
    ASSERT_EQ(columns.size(), 500u);
    EXPECT_FLOAT_EQ(columns[0], -6.0f);
    EXPECT_FLOAT_EQ(columns[150], -6.0f);
    EXPECT_FLOAT_EQ(columns[250], -40.0f);
    EXPECT_TRUE(std::isnan(columns[350])) << "not measured yet";
    EXPECT_TRUE(std::isnan(columns[450])) << "past the song";
    // A column over both parts holds their power mean, not their dB mean.
    const std::vector<float> wide = ColumnLevels(levels, track, 4000, 100, 200, 1);
    EXPECT_NEAR(wide[0], 10 * std::log10((std::pow(10.0, -0.6) + std::pow(10.0, -4.0)) / 2), 1e-4);
    // Narrower than a step: the step at its middle.
    const std::vector<float> narrow = ColumnLevels(levels, BarTrack{0, 4000, 4, 0, 4000}, 4000, 1995, 0.5, 20);
    EXPECT_FLOAT_EQ(narrow[0], -6.0f);
    EXPECT_FLOAT_EQ(narrow[19], -40.0f);

    EXPECT_DOUBLE_EQ(LevelHeight(0.0f), 1.0);
    EXPECT_DOUBLE_EQ(LevelHeight(kTopDb), 1.0);
    EXPECT_DOUBLE_EQ(LevelHeight((kTopDb + kFloorDb) / 2), 0.5);
    EXPECT_DOUBLE_EQ(LevelHeight(kFloorDb), 0.0);
    EXPECT_DOUBLE_EQ(LevelHeight(-120.0f), 0.0);
    EXPECT_DOUBLE_EQ(LevelHeight(kNaN), 0.0);
}

QPalette DarkPalette()
{
    QPalette p(QColor(0x31, 0x36, 0x3b), QColor(0x2a, 0x2e, 0x32));
    p.setColor(QPalette::WindowText, QColor(0xfc, 0xfc, 0xfc));
    p.setColor(QPalette::Text, QColor(0xfc, 0xfc, 0xfc));
    p.setColor(QPalette::Highlight, QColor(0x3d, 0xae, 0xe9));
    return p;
}

// A high-contrast theme: black and white, and yellow for the selection;
// every shade between is black or white.
QPalette HighContrastPalette()
{
    QPalette p(Qt::white, Qt::black, Qt::white, Qt::black, Qt::black, Qt::white, Qt::white, Qt::black, Qt::black);
    p.setColor(QPalette::Highlight, Qt::yellow);
    p.setColor(QPalette::Disabled, QPalette::WindowText, Qt::white);
    p.setColor(QPalette::Disabled, QPalette::Highlight, Qt::white);
    return p;
}

TEST(LoudnessBackdropTest, ColoursShowQuietlyInEveryTheme)
{
    const struct {
        const char* name;
        QPalette palette;
        bool highContrast;
    } themes[] = {
        {"light", QApplication::style()->standardPalette(), false},
        {"dark", DarkPalette(), false},
        {"high contrast", HighContrastPalette(), true},
    };
    for (const auto& theme : themes) {
        for (const bool enabled : {true, false}) {
            SCOPED_TRACE(std::string(theme.name) + (enabled ? " enabled" : " disabled"));
            const QPalette::ColorGroup group = enabled ? QPalette::Active : QPalette::Disabled;
            const QColor window = theme.palette.color(group, QPalette::Window);
            const QColor text = theme.palette.color(group, QPalette::WindowText);
            const BackdropColours c = BackdropColoursFor(theme.palette, enabled);
            EXPECT_GE(ContrastRatio(c.level, window), kLevelContrast) << "the level shows";
            EXPECT_LT(ContrastRatio(c.level, text), ContrastRatio(window, text)) << "as ink does, on the text's side";
            if (!theme.highContrast) {
                const QColor activeText = theme.palette.color(QPalette::Active, QPalette::WindowText);
                EXPECT_LT(ContrastRatio(c.level, window), ContrastRatio(activeText, window) / 2) << "and stays a backdrop";
            }
            EXPECT_GE(ContrastRatio(c.markedLevel, window), kLevelContrast) << "the marked level shows";
            // The level is one of the theme's own colours; so is the marked one.
            auto own = [&](const QColor& colour) {
                for (int role = 0; role < QPalette::NColorRoles; ++role)
                    if (theme.palette.color(group, QPalette::ColorRole(role)) == colour)
                        return true;
                return false;
            };
            EXPECT_TRUE(own(c.level)) << c.level.name().toStdString();
            if (theme.highContrast) {
                // No shade of the theme's own, so no blend: the range is
                // hatched in the selection's colour, and its level is that colour.
                EXPECT_TRUE(own(c.markedLevel)) << c.markedLevel.name().toStdString();
                EXPECT_NE(c.markedBand.style(), Qt::SolidPattern);
                EXPECT_EQ(c.markedBand.color(), c.markedLevel);
            } else {
                const QColor highlight = theme.palette.color(group, QPalette::Highlight);
                EXPECT_NE(c.markedLevel, highlight) << "the marked level reads as the groove's played part";
                EXPECT_EQ(c.markedBand.style(), Qt::SolidPattern);
                EXPECT_GE(ContrastRatio(c.markedLevel, c.markedBand.color()), kMarkedContrast)
                    << "the marked level shows on its tint";
                EXPECT_GE(ContrastRatio(c.markedBand.color(), window), 1.1) << "the tint shows";
            }
        }
    }
}

// A measurement the test runs: it says the song's shape at once, then hands
// out its steps, a second at a time, as the test lets it.
class ScriptedMeasure {
public:
    MeasureLevels Function()
    {
        return [this](const std::string& path, std::stop_token stop, const LevelSink& sink) {
            {
                std::lock_guard lock(m_mutex);
                m_paths.push_back(path);
            }
            const std::size_t steps = 2400;
            sink.started(44100, 24 * 44100, steps);
            for (std::size_t first = 0; first < steps; first += 100) {
                std::unique_lock lock(m_mutex);
                if (!m_changed.wait_for(lock, stop, std::chrono::seconds(10), [&] { return m_let > first; })) {
                    ++m_stopped;
                    return false;
                }
                lock.unlock();
                const std::vector<float> run(100, first < 1200 ? -10.0f : -50.0f);
                sink.steps(first, run);
            }
            return true;
        };
    }
    // Lets the measurement hand out steps up to `steps`.
    void Let(std::size_t steps)
    {
        std::lock_guard lock(m_mutex);
        m_let = steps;
        m_changed.notify_all();
    }
    std::vector<std::string> Paths()
    {
        std::lock_guard lock(m_mutex);
        return m_paths;
    }
    int Stopped()
    {
        std::lock_guard lock(m_mutex);
        return m_stopped;
    }

private:
    std::mutex m_mutex;
    std::condition_variable_any m_changed;  // its waits end on a stop request too
    std::size_t m_let = 0;
    std::vector<std::string> m_paths;
    int m_stopped = 0;
};

class BarInTheWindowTest : public ::testing::Test {
protected:
    BarInTheWindowTest() : device(clock)
    {
        ResetClipState();
        dlg = std::make_unique<CCutterDlg>(device, services);
        dlg->SetLevelMeasure(measure.Function());
        dlg->show();
        bar = static_cast<CPositionBar*>(dlg->Control(IDC_SLIDER_POS));
    }
    ~BarInTheWindowTest() override { measure.Let(100000); }
    void Open(const std::string& name, DWORD ms = 24000)
    {
        const std::string path = dir / name;
        WriteBytes(path, std::string("x"));
        device.lengths[path] = ms;
        services.answers.push_back(path);
        Click(IDOK);
    }
    void Click(int id) { QTest::mouseClick(dlg->Control(id), Qt::LeftButton); }
    void Tick() { dlg->Dispatch(CCutterDlg::MapEvent::Timer, 0, TIMER_STATUS); }

    TempDir dir;
    VirtualClock clock;
    FakeAudioDevice device;
    ScriptedServices services;
    ScriptedMeasure measure;
    std::unique_ptr<CCutterDlg> dlg;
    CPositionBar* bar = nullptr;
};

// Opening a song waits for nothing: it is measured once it sounds, its
// levels fill in as they are measured, another song stops the measurement
// in progress, playing the same song again keeps its levels, stopping keeps
// them (drawn disabled), and a song that cannot be opened leaves the bar
// plain.
TEST_F(BarInTheWindowTest, LevelsFollowTheSongThatPlays)
{
    Open("a.mp3");
    EXPECT_EQ(bar->SongMs(), 24000u);
    Tick();
    EXPECT_FALSE(dlg->LevelFeed().Measuring()) << "measured before the song sounded";
    clock.now += 500;
    Tick();
    EXPECT_TRUE(dlg->LevelFeed().Measuring());
    ASSERT_TRUE(WaitFor([&] { return measure.Paths().size() == 1; }, 5000));
    EXPECT_EQ(measure.Paths()[0], dir / "a.mp3");
    ASSERT_TRUE(WaitFor([&] { return dlg->LevelFeed().Levels() != nullptr; }, 5000)) << "the shape never came";
    auto known = [&] {
        const auto levels = dlg->LevelFeed().Levels();
        return levels ? std::count_if(levels->rmsDb.begin(), levels->rmsDb.end(), [](float db) { return !std::isnan(db); })
                      : -1;
    };
    EXPECT_EQ(known(), 0);
    measure.Let(1000);
    EXPECT_TRUE(WaitFor([&] { return known() == 1000; }, 5000)) << "the levels did not fill in: " << known();

    // Another song: the first measurement is stopped, the new one waits for
    // its sound.
    Open("b.mp3", 30000);
    EXPECT_EQ(dlg->LevelFeed().Levels(), nullptr);
    EXPECT_EQ(bar->SongMs(), 30000u);
    EXPECT_TRUE(WaitFor([&] { return measure.Stopped() == 1; }, 5000)) << "the old measurement went on";
    clock.now += 500;
    Tick();
    ASSERT_TRUE(WaitFor([&] { return measure.Paths().size() == 2; }, 5000));
    measure.Let(100000);
    EXPECT_TRUE(WaitFor([&] { return known() == 2400; }, 5000));
    EXPECT_FALSE(dlg->LevelFeed().Measuring());

    Click(IDC_BTN_REPLAY);
    Tick();
    EXPECT_EQ(known(), 2400) << "playing the song again measures it again";
    EXPECT_EQ(measure.Paths().size(), 2u);
    Click(IDC_BTN_STOP);
    EXPECT_EQ(known(), 2400);
    EXPECT_EQ(bar->SongMs(), 30000u);
    EXPECT_FALSE(bar->isEnabled());

    std::filesystem::remove(dir / "b.mp3");
    device.lengths.clear();
    Click(IDC_BTN_REPLAY);  // the file is gone: no song
    EXPECT_EQ(bar->SongMs(), 0u);
    EXPECT_EQ(dlg->LevelFeed().Levels(), nullptr);
}

// The shading is the range the save would cut, while it passes the range
// check: the marks, then the typed seconds once typed into.
TEST_F(BarInTheWindowTest, TheShadingIsTheRangeTheSaveWouldCut)
{
    Open("a.mp3");
    EXPECT_FALSE(bar->MarkedRange());
    clock.now += 2345;
    Click(IDC_BTN_SET_START);
    EXPECT_FALSE(bar->MarkedRange()) << "a start alone is no range";
    clock.now += 4321;
    Click(IDC_BTN_SET_END);
    ASSERT_TRUE(bar->MarkedRange());
    EXPECT_EQ(*bar->MarkedRange(), (std::pair<std::uint32_t, std::uint32_t>{2345, 6666}));
    Click(IDC_CHECK_MANUAL);
    auto* end = static_cast<QLineEdit*>(dlg->Control(IDC_EDIT_END));
    end->selectAll();
    QTest::keyClicks(end, "9");
    EXPECT_EQ(*bar->MarkedRange(), (std::pair<std::uint32_t, std::uint32_t>{2000, 9000}));
    QTest::keyClicks(end, "9");  // 99 s: past the song's end
    EXPECT_FALSE(bar->MarkedRange());
}

// Pixels, once: the level of a loud first half stands higher than that of
// a quiet second half, the marked part is drawn in the selection's colour
// on its shading, and with no song the bar is the plain slider. Also run at
// twice the scale (ctest: ui_window_test_2x).
TEST(PositionBarPixelsTest, LoudAndQuietPartsAndTheMarkedRangeShow)
{
    QWidget window;
    window.resize(460, 40);
    auto* bar = new CPositionBar(&window);
    bar->setGeometry(10, 8, 436, 24);
    bar->setAutoFillBackground(true);
    bar->SetRange(0, 24);
    window.show();
    const QImage plain = bar->grab().toImage();

    auto levels = std::make_shared<SongLevels>();
    levels->sampleRate = 44100;
    levels->samples = 24 * 44100;
    levels->rmsDb.assign(2400, -38.0f);
    std::fill_n(levels->rmsDb.begin(), 1200, -10.0f);
    bar->SetSong(24000, levels);
    bar->SetMarkedRange(std::pair<std::uint32_t, std::uint32_t>{14000, 20000});
    const QImage shot = bar->grab().toImage();
    const double ratio = shot.devicePixelRatio();
    const BackdropColours colours = BackdropColoursFor(bar->palette(), true);
    const BarTrack track = bar->Track();

    // The pixels of `colour` in the bar's column at the song's moment `ms`.
    auto inkAt = [&](double ms, const QColor& colour) {
        const int x = static_cast<int>(XAtMs(track, ms, 24000) * ratio);
        int n = 0;
        for (int y = 0; y < shot.height(); ++y)
            n += shot.pixelColor(x, y).rgb() == colour.rgb();
        return n;
    };
    const int loud = inkAt(5000, colours.level), quiet = inkAt(22000, colours.level);
    EXPECT_GT(quiet, 0) << "the quiet part shows";
    EXPECT_GT(loud, 2 * quiet) << "the loud part stands higher: " << loud << " against " << quiet;
    EXPECT_GT(inkAt(17000, colours.markedLevel), 0) << "the marked level";
    EXPECT_GT(inkAt(17000, colours.markedBand.color()), 0) << "the shading";
    EXPECT_EQ(inkAt(22000, colours.markedBand.color()), 0) << "shading outside the marked range";
    EXPECT_EQ(inkAt(5000, colours.markedLevel), 0);

    bar->SetSong(0, nullptr);
    bar->SetMarkedRange(std::nullopt);
    EXPECT_EQ(bar->grab().toImage(), plain) << "with no song the bar is drawn as it always was";
    if (const char* keep = std::getenv("ORVIKTA_KEEP_BAR_SHOT")) {
        shot.save(QString::fromLocal8Bit(keep));
    }
}

}  // namespace
