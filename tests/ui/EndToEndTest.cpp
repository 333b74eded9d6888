// The real program under its own Xvfb, driven with real key and mouse events
// (xdotool) and playing through the real audio device on SDL's dummy driver:
// open a song through the Open dialog, type a range, save it through the
// Save As dialog, check what the saved file decodes to, and end the program
// with Escape. Also the
// program started with a file to open, as a file manager starts it.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <thread>

#include "ChildProcess.h"
#include "decode/SongDecoder.h"
#include "dialog/ClipState.h"
#include "dialog/resource.h"
#include "playback/Mp3AudioDevice.h"
#include "PointerFingerprint.h"
#include "TestSupport.h"

using namespace dialog;

namespace fs = std::filesystem;

namespace {

using namespace std::chrono_literals;

class EndToEndTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        for (const char* tool : {"Xvfb", "xdotool", "lame"})
            if (!OnPath(tool))
                GTEST_SKIP() << tool << " is not installed (scripts/setup installs it)";
    }

    // Runs xdotool on our display; its stdout, trimmed. Fails the test on error.
    std::string X(const std::string& args, int timeoutSec = 15)
    {
        std::string out, err;
        const int rc = RunCommand("DISPLAY=" + m_display + " timeout " + std::to_string(timeoutSec) + " xdotool " + args,
                                  &out, &err);
        EXPECT_EQ(rc, 0) << "xdotool " << args << "\n" << err;
        while (!out.empty() && (out.back() == '\n' || out.back() == ' '))
            out.pop_back();
        if (out.find('\n') != std::string::npos)
            out = out.substr(0, out.find('\n'));
        return out;
    }
    // Waits for a window whose whole name is `name`; its id. Polls rather
    // than using `search --sync`: a window that vanishes while xdotool looks
    // at it (a tooltip, a dialog closing) makes one search die with BadWindow.
    std::string WaitWindow(const std::string& name, std::chrono::milliseconds timeout = 20s)
    {
        const std::string cmd = "DISPLAY=" + m_display + " timeout 5 xdotool search --onlyvisible --name " +
                                ShellQuote("^" + Regex(name) + "$");
        const auto end = std::chrono::steady_clock::now() + timeout;
        while (std::chrono::steady_clock::now() < end) {
            std::string out;
            if (RunCommand(cmd, &out) == 0) {
                out = out.substr(0, out.find('\n'));
                if (!out.empty())
                    return out;
            }
            std::this_thread::sleep_for(50ms);
        }
        ADD_FAILURE() << "no window named " << name;
        return {};
    }
    bool WaitGone(const std::string& name, std::chrono::milliseconds timeout = 10s)
    {
        const auto end = std::chrono::steady_clock::now() + timeout;
        while (std::chrono::steady_clock::now() < end) {
            const std::string cmd = "DISPLAY=" + m_display + " xdotool search --onlyvisible --name " +
                                    ShellQuote("^" + Regex(name) + "$");
            if (RunCommand(cmd) != 0)
                return true;
            std::this_thread::sleep_for(50ms);
        }
        return false;
    }
    static std::string Regex(const std::string& s)
    {
        std::string r;
        for (char c : s) {
            if (std::string("\\^$.|?*+()[]{}").find(c) != std::string::npos)
                r += '\\';
            r += c;
        }
        return r;
    }
    // Types a path into a file dialog's name field and presses Enter, again
    // while the dialog stays open: on a loaded machine the name field's
    // completer list can pop up late and take the first Enter (or keys can
    // arrive before the field has focus). Retyping replaces the whole text,
    // and Enter is only pressed again while the dialog is still there.
    bool TypeIntoDialog(const std::string& dialog, const std::string& text)
    {
        for (int attempt = 0; attempt < 4; ++attempt) {
            const std::string wid = WaitWindow(dialog);
            if (wid.empty())
                return false;
            Focus(wid);
            X("key ctrl+a");
            X("type --delay 2 " + ShellQuote(text));
            std::this_thread::sleep_for(200ms);
            X("key Return");
            if (WaitGone(dialog, 5s)) {
                // Let the program finish what the dialog started (opening and
                // playing the song, or saving) before the next events.
                std::this_thread::sleep_for(300ms);
                return true;
            }
        }
        return false;
    }
    void Focus(const std::string& wid) { X("windowfocus --sync " + wid); }
    void ClickAt(const std::string& wid, int x, int y)
    {
        X("mousemove --window " + wid + " --sync " + std::to_string(x) + " " + std::to_string(y) + " click 1");
    }

    // The shipped program on this test's X server, its sound recorded to
    // `recording` by SDL's disk driver.
    std::map<std::string, std::string> RecordingEnv(const TempDir& dir, const std::string& recording) const
    {
        return {{"DISPLAY", m_display},
                {"QT_QPA_PLATFORM", "xcb"},
                {"SDL_AUDIODRIVER", "disk"},
                {"SDL_DISKAUDIOFILE", recording},
                {"XDG_CONFIG_HOME", dir / "config"},
                {"XDG_RUNTIME_DIR", dir.path()}};
    }

    // "id x y w h" per control, as the test-only build writes it.
    static std::map<int, std::array<int, 4>> ReadControlMap(const std::string& path)
    {
        std::map<int, std::array<int, 4>> controls;
        std::ifstream in(path);
        int id, x, y, w, h;
        while (in >> id >> x >> y >> w >> h)
            controls[id] = {x, y, w, h};
        return controls;
    }

    std::string m_display;
};

// Waits up to `limit` for `ready`; whether it came.
template <typename Ready>
bool WaitUntil(Ready ready, std::chrono::milliseconds limit)
{
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!ready()) {
        if (std::chrono::steady_clock::now() > end)
            return false;
        std::this_thread::sleep_for(50ms);
    }
    return true;
}

// ffmpeg's decode of a file as 16-bit PCM bytes; empty when it fails.
std::vector<unsigned char> FfmpegPcm(const std::string& path)
{
    const std::string raw = path + ".raw";
    if (RunCommand("ffmpeg -v error -nostdin -y -i " + ShellQuote(path) + " -map 0:a:0 -f s16le -acodec pcm_s16le " +
                   ShellQuote(raw)) != 0)
        return {};
    auto pcm = ReadBytes(raw);
    std::remove(raw.c_str());
    return pcm;
}

// Two VBR songs, one with its Xing/LAME frame and one without, each opened,
// cut at typed seconds and saved: the saved file decodes to exactly the
// source's samples of those seconds, and the temporary folder stays empty.
TEST_F(EndToEndTest, OpenTypeARangeSaveAndEscape)
{
    TempDir dir;
    const std::string tmp = dir / "tmp";
    ASSERT_TRUE(fs::create_directory(tmp));
    ToneParams tone;
    tone.durationMs = 6000;
    tone.hz2 = 660.0;
    tone.changeAtMs = 2500;  // VBR needs something to vary
    struct Song {
        std::string path;
        const char* start;
        const char* end;
    };
    const std::vector<Song> songs = {
        {MakeToneMp3(dir / "source.mp3", tone, {"-V", "2"}), "1", "3"},
        {MakeToneMp3(dir / "noheader.mp3", tone, {"-V", "2", "-t"}), "2", "5"},
    };

    XServer server;
    ASSERT_FALSE(server.Display().empty()) << "Xvfb did not start";
    m_display = server.Display();

    const std::string controlMap = dir / "controls.txt";
    Child program({ORVIKTA_BINARY},
                  {{"DISPLAY", m_display},
                   {"QT_QPA_PLATFORM", "xcb"},
                   {"SDL_AUDIODRIVER", "dummy"},
                   {"XDG_CONFIG_HOME", dir / "config"},
                   {"XDG_RUNTIME_DIR", dir.path()},
                   {"TMPDIR", tmp},  // a save that fell back would copy the source here
                   // A locale that is not UTF-8, as a shell without LANG has:
                   // the dialogs' Chinese titles must still read right.
                   {"LC_ALL", "C"},
                   {"ORVIKTA_TEST_CONTROL_MAP", controlMap}});
    ASSERT_TRUE(program.Started());

    const std::string main = WaitWindow("Zelvano  Orvikta(zelvano.example)");
    ASSERT_FALSE(main.empty());
    const std::map<int, std::array<int, 4>> controls = ReadControlMap(controlMap);
    ASSERT_EQ(controls.size(), 17u) << "control map not written";
    auto centre = [&](int id) {
        const auto& c = controls.at(id);
        return std::pair{c[0] + c[2] / 2, c[1] + c[3] / 2};
    };

    for (std::size_t i = 0; i < songs.size(); ++i) {
        const Song& song = songs[i];
        SCOPED_TRACE(song.path);
        Focus(main);
        if (i == 0) {
            // Enter in the main window opens the Open dialog; the path is typed.
            X("key Return");
        } else {
            const auto [ox, oy] = centre(IDOK);
            ClickAt(main, ox, oy);
        }
        ASSERT_TRUE(TypeIntoDialog("打开", song.path)) << "the Open dialog did not take the file";

        // Typed entry: the check box (once), then the two seconds.
        Focus(main);
        if (i == 0) {
            const auto& check = controls.at(IDC_CHECK_MANUAL);
            ClickAt(main, check[0] + 6, check[1] + check[3] / 2);
        }
        for (const auto& [id, seconds] : {std::pair{IDC_EDIT_START, song.start}, std::pair{IDC_EDIT_END, song.end}}) {
            const auto [x, y] = centre(id);
            ClickAt(main, x, y);
            X("key ctrl+a");
            X(std::string("type ") + seconds);
        }

        // Save As: a new name without extension in our own folder.
        const auto [sx, sy] = centre(IDC_BTN_SAVE);
        ClickAt(main, sx, sy);
        const std::string name = "Cut" + std::to_string(i);
        ASSERT_TRUE(TypeIntoDialog("另存为", dir / name)) << "the Save As dialog did not take the name";

        // The success message; Enter dismisses it.
        const std::string box = WaitWindow(g_strAppTitle);
        Focus(box);
        X("key Return");
        ASSERT_TRUE(WaitGone(g_strAppTitle));

        const std::string out = dir / ("cut" + std::to_string(i) + ".mp3");
        const std::vector<unsigned char> saved = ReadBytes(out);
        ASSERT_GT(saved.size(), 4u) << out;
        EXPECT_TRUE(saved[0] == 'I' || (saved[0] == 0xFF && (saved[1] & 0xE0) == 0xE0)) << "starts with a tag or a frame";
        const std::size_t bytesPerSecond = std::size_t(tone.sampleRate) * std::size_t(tone.channels) * 2;
        const auto source = FfmpegPcm(song.path);
        const auto cut = FfmpegPcm(out);
        const std::size_t from = std::stoul(song.start) * bytesPerSecond, to = std::stoul(song.end) * bytesPerSecond;
        ASSERT_GE(source.size(), to);
        EXPECT_EQ(cut.size(), to - from);
        EXPECT_TRUE(cut == Slice(source, from, to - from)) << "the saved file does not decode to the marked seconds";
        EXPECT_TRUE(fs::is_empty(tmp)) << "something was left in the temporary folder";
    }

    // Escape ends the program while the song still plays.
    Focus(main);
    X("key Escape");
    EXPECT_EQ(program.Wait(10s), 0) << "the program did not end on Escape";
}


// The libmpg123 decode the player makes of a file, as 16-bit PCM.
std::vector<std::int16_t> PlayerPcm(const std::string& path)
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

// The start and the end marked with the two buttons while the song plays,
// the marked range listened to, then saved: the saved file holds the marked
// milliseconds, not the whole seconds the boxes show. ffmpeg decodes it to
// the source's samples from the one at the start mark (the first at or
// after it) up to the one at the end mark; libmpg123 to as many, none off by
// more than 1.
TEST_F(EndToEndTest, MarksPressedWhilePlayingAreSavedToTheMillisecond)
{
    TempDir dir;
    ToneParams tone;
    tone.durationMs = 9000;
    tone.hz2 = 660.0;
    tone.changeAtMs = 3000;
    const std::string song = MakeToneMp3(dir / "song.mp3", tone, {"-V", "2"});

    XServer server;
    ASSERT_FALSE(server.Display().empty()) << "Xvfb did not start";
    m_display = server.Display();
    const std::string controlMap = dir / "controls.txt";
    const std::string clipState = dir / "clip.txt";
    Child program({ORVIKTA_BINARY}, {{"DISPLAY", m_display},
                                     {"QT_QPA_PLATFORM", "xcb"},
                                     {"SDL_AUDIODRIVER", "dummy"},
                                     {"XDG_CONFIG_HOME", dir / "config"},
                                     {"XDG_RUNTIME_DIR", dir.path()},
                                     {"ORVIKTA_TEST_OPEN", song},
                                     {"ORVIKTA_TEST_CONTROL_MAP", controlMap},
                                     {"ORVIKTA_TEST_CLIP_STATE", clipState}});
    ASSERT_TRUE(program.Started());
    const std::string main = WaitWindow("Zelvano  Orvikta(zelvano.example)");
    ASSERT_FALSE(main.empty());
    std::map<int, std::array<int, 4>> controls;
    ASSERT_TRUE(WaitUntil([&] { return (controls = ReadControlMap(controlMap)).size() == 17; }, 10s))
        << "control map not written";
    auto press = [&](int id) {
        const auto& c = controls.at(id);
        Focus(main);
        ClickAt(main, c[0] + c[2] / 2, c[1] + c[3] / 2);
    };
    // The clip state after a marking button: start, end and total in ms.
    auto marks = [&] {
        std::ifstream in(clipState);
        std::array<std::uint32_t, 3> m{};
        in >> m[0] >> m[1] >> m[2];
        return m;
    };

    std::this_thread::sleep_for(1300ms);
    press(IDC_BTN_SET_START);
    ASSERT_TRUE(WaitUntil([&] { return marks()[0] != 0; }, 10s)) << "the start was not marked";
    std::this_thread::sleep_for(2200ms);
    press(IDC_BTN_SET_END);
    ASSERT_TRUE(WaitUntil([&] { return marks()[1] != 0; }, 10s)) << "the end was not marked";
    const auto [startMs, endMs, totalMs] = marks();
    ASSERT_LT(startMs, endMs);
    ASSERT_LT(endMs, totalMs);
    std::printf("marked %u ms to %u ms\n", startMs, endMs);
    press(IDC_BTN_PREVIEW);
    std::this_thread::sleep_for(300ms);

    press(IDC_BTN_SAVE);
    ASSERT_TRUE(TypeIntoDialog("另存为", dir / "marked")) << "the Save As dialog did not take the name";
    const std::string box = WaitWindow(g_strAppTitle);
    Focus(box);
    X("key Return");
    ASSERT_TRUE(WaitGone(g_strAppTitle));

    const std::string out = dir / "marked.mp3";
    const std::size_t channels = std::size_t(tone.channels);
    const std::size_t first = (std::size_t(startMs) * std::size_t(tone.sampleRate) + 999) / 1000;
    const std::size_t last = (std::size_t(endMs) * std::size_t(tone.sampleRate) + 999) / 1000;
    const auto source = FfmpegPcm(song);
    const auto cut = FfmpegPcm(out);
    ASSERT_EQ(cut.size(), (last - first) * channels * 2);
    EXPECT_TRUE(cut == Slice(source, first * channels * 2, (last - first) * channels * 2))
        << "ffmpeg: the saved file is not the source's samples " << first << " to " << last;
    const auto source123 = PlayerPcm(song);
    const auto cut123 = PlayerPcm(out);
    ASSERT_EQ(cut123.size(), (last - first) * channels);
    int largest = 0;
    for (std::size_t i = 0; i < cut123.size(); ++i)
        largest = std::max(largest, std::abs(cut123[i] - source123[first * channels + i]));
    EXPECT_LE(largest, 1) << "libmpg123: the saved file is off the source's samples";

    Focus(main);
    X("key Escape");
    EXPECT_EQ(program.Wait(10s), 0);
}

// `orvikta FILE`, as a file manager's "Open With" runs it: the song plays at
// once (SDL's disk driver records it, so the recording grows), with no Open
// dialog; the name is GBK, not UTF-8, and a second argument is ignored.
TEST_F(EndToEndTest, FileOnTheCommandLinePlaysAtOnce)
{
    TempDir dir;
    ToneParams tone;
    tone.durationMs = 8000;
    const std::string made = MakeToneMp3(dir / "made.mp3", tone, {"-b", "128"});
    const std::string gbkName = "\xCF\xC4\xC8\xD5\xD6\xAE\xB8\xE8.mp3";  // 夏日之歌.mp3 in GBK
    const std::string song = dir / gbkName;
    ASSERT_EQ(std::rename(made.c_str(), song.c_str()), 0);

    XServer server;
    ASSERT_FALSE(server.Display().empty()) << "Xvfb did not start";
    m_display = server.Display();
    const std::string recording = dir / "played.raw";
    Child program({ORVIKTA_SHIPPED_BINARY, song, dir / "second.mp3"},
                  RecordingEnv(dir, recording));
    ASSERT_TRUE(program.Started());
    const std::string main = WaitWindow("Zelvano  Orvikta(zelvano.example)");
    ASSERT_FALSE(main.empty());

    auto size = [&] {
        struct stat st {};
        return ::stat(recording.c_str(), &st) == 0 ? st.st_size : off_t{-1};
    };
    auto grows = [&](off_t past, std::chrono::milliseconds timeout) {
        const auto end = std::chrono::steady_clock::now() + timeout;
        while (std::chrono::steady_clock::now() < end) {
            if (size() > past)
                return true;
            std::this_thread::sleep_for(20ms);
        }
        return false;
    };
    ASSERT_TRUE(grows(0, 15s)) << "nothing was played";
    const off_t first = size();
    EXPECT_TRUE(grows(first, 5s)) << "the recording stopped growing at " << first << " bytes";
    // No dialog came up: neither the Open dialog nor a message.
    std::string out;
    EXPECT_NE(RunCommand("DISPLAY=" + m_display + " xdotool search --onlyvisible --name '^打开$'", &out), 0) << out;

    Focus(main);
    X("key Escape");
    EXPECT_EQ(program.Wait(10s), 0);
}

// `orvikta -- -name.mp3`: a name that starts with a dash is a file after
// "--", and plays as any other.
TEST_F(EndToEndTest, FileAfterTheSeparatorMayStartWithADash)
{
    TempDir dir;
    ToneParams tone;
    tone.durationMs = 8000;
    const std::string song = dir / "-name.mp3";
    MakeToneMp3(song, tone, {"-b", "128"});

    XServer server;
    ASSERT_FALSE(server.Display().empty()) << "Xvfb did not start";
    m_display = server.Display();
    const std::string recording = dir / "played.raw";
    std::map<std::string, std::string> env = RecordingEnv(dir, recording);
    env["ORVIKTA_CWD"] = dir.path();
    Child program({"sh", "-c", "cd \"$ORVIKTA_CWD\" && exec \"$0\" -- -name.mp3", ORVIKTA_SHIPPED_BINARY}, env);
    ASSERT_TRUE(program.Started());
    const std::string main = WaitWindow("Zelvano  Orvikta(zelvano.example)");
    ASSERT_FALSE(main.empty());
    const auto end = std::chrono::steady_clock::now() + 15s;
    struct stat st {};
    while (std::chrono::steady_clock::now() < end && !(::stat(recording.c_str(), &st) == 0 && st.st_size > 0))
        std::this_thread::sleep_for(20ms);
    EXPECT_GT(st.st_size, 0) << "nothing was played";
    std::string out;
    EXPECT_NE(RunCommand("DISPLAY=" + m_display + " xdotool search --onlyvisible --name " + ShellQuote("^" + Regex(g_strAppTitle) + "$"), &out), 0)
        << "a message came up";
    Focus(main);
    X("key Escape");
    EXPECT_EQ(program.Wait(10s), 0);
}

// Under a window manager, whose frame moves the window away from where the
// toolkit first put it, the hand shows over every part of the credit line,
// and the ordinary pointer over a button.
TEST_F(EndToEndTest, HandOverTheWholeCreditLineUnderAWindowManager)
{
    if (!OnPath("icewm"))
        GTEST_SKIP() << "icewm is not installed (scripts/setup installs it)";
    TempDir dir;
    XServer server;
    ASSERT_FALSE(server.Display().empty()) << "Xvfb did not start";
    m_display = server.Display();
    Child manager({"icewm"}, {{"DISPLAY", m_display}, {"HOME", dir.path()}});
    ASSERT_TRUE(manager.Started());
    std::this_thread::sleep_for(1s);  // the manager takes the screen first
    const std::string controlMap = dir / "controls.txt";
    Child program({ORVIKTA_BINARY}, {{"DISPLAY", m_display},
                                     {"QT_QPA_PLATFORM", "xcb"},
                                     {"SDL_AUDIODRIVER", "dummy"},
                                     {"XDG_CONFIG_HOME", dir / "config"},
                                     {"XDG_RUNTIME_DIR", dir.path()},
                                     {"ORVIKTA_TEST_CONTROL_MAP", controlMap}});
    ASSERT_TRUE(program.Started());
    const std::string main = WaitWindow("Zelvano  Orvikta(zelvano.example)");
    ASSERT_FALSE(main.empty());
    std::map<int, std::array<int, 4>> controls;
    for (int tries = 0; tries < 100 && controls.size() < 17; ++tries) {
        std::this_thread::sleep_for(50ms);
        std::ifstream in(controlMap);
        int id, x, y, w, h;
        while (in >> id >> x >> y >> w >> h)
            controls[id] = {x, y, w, h};
    }
    ASSERT_TRUE(controls.count(IDC_STATIC_CREDIT) && controls.count(IDOK)) << "control map not written";
    auto shapeAt = [&](int x, int y) {
        X("mousemove --window " + main + " --sync " + std::to_string(x) + " " + std::to_string(y));
        std::this_thread::sleep_for(300ms);
        return PointerFingerprint(m_display);
    };
    const auto& ok = controls.at(IDOK);
    const std::string pointer = shapeAt(ok[0] + ok[2] / 2, ok[1] + ok[3] / 2);
    ASSERT_FALSE(pointer.empty()) << "the cursor cannot be read";
    const auto& c = controls.at(IDC_STATIC_CREDIT);
    const std::pair<int, int> points[] = {{1, 1}, {c[2] - 2, 1}, {c[2] / 2, c[3] / 2}, {1, c[3] - 2}, {c[2] - 2, c[3] - 2}};
    std::string hand;
    for (const auto& [dx, dy] : points) {
        const std::string shape = shapeAt(c[0] + dx, c[1] + dy);
        EXPECT_NE(shape, pointer) << "no hand at " << dx << "," << dy << " in the credit line";
        if (hand.empty())
            hand = shape;
        EXPECT_EQ(shape, hand) << "at " << dx << "," << dy;
    }
    EXPECT_EQ(shapeAt(ok[0] + 3, ok[1] + 3), pointer) << "the hand stayed off the credit line";
    Focus(main);
    X("key Escape");
    EXPECT_EQ(program.Wait(10s), 0);
}

// A file on the command line that is not there: the missing-file warning,
// then the empty window, with nothing played.
TEST_F(EndToEndTest, MissingFileOnTheCommandLineWarnsThenShowsTheWindow)
{
    TempDir dir;
    XServer server;
    ASSERT_FALSE(server.Display().empty()) << "Xvfb did not start";
    m_display = server.Display();
    const std::string recording = dir / "played.raw";
    Child program({ORVIKTA_SHIPPED_BINARY, dir / "gone.mp3"},
                  RecordingEnv(dir, recording));
    ASSERT_TRUE(program.Started());
    const std::string main = WaitWindow("Zelvano  Orvikta(zelvano.example)");
    const std::string box = WaitWindow(g_strAppTitle);
    ASSERT_FALSE(box.empty()) << "no warning";
    Focus(box);
    X("key Return");
    ASSERT_TRUE(WaitGone(g_strAppTitle));
    EXPECT_TRUE(program.Running());
    EXPECT_FALSE(WaitGone("Zelvano  Orvikta(zelvano.example)", 300ms));
    EXPECT_NE(::access(recording.c_str(), F_OK), 0) << "something was played";
    Focus(main);
    X("key Escape");
    EXPECT_EQ(program.Wait(10s), 0);
}


std::size_t CountOf(const std::string& text, const std::string& what)
{
    std::size_t n = 0;
    for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        ++n;
    return n;
}

// A desktop's sound stack of the test's own: a session bus, PipeWire, its
// session manager and its PulseAudio service, in a private runtime folder,
// with one null sink (whose monitor the test records) as the only output.
// Every process runs under `timeout`, so nothing outlives a test that dies.
class SoundServer {
public:
    explicit SoundServer(const TempDir& dir)
        : m_root(dir / "sound"), m_run(m_root + "/run"), m_err(m_root + "/daemons.log")
    {
        for (const std::string& sub : {std::string(), std::string("/run"), std::string("/config"),
                                       std::string("/config/pipewire"), std::string("/config/pipewire/pipewire.conf.d"),
                                       std::string("/state"), std::string("/home")})
            ::mkdir((m_root + sub).c_str(), 0700);
        WriteBytes(m_root + "/config/pipewire/pipewire.conf.d/null-sink.conf",
                   std::string("context.objects = [\n"
                               "  { factory = adapter\n"
                               "    args = {\n"
                               "      factory.name = support.null-audio-sink\n"
                               "      node.name = \"orvikta-null\"\n"
                               "      media.class = \"Audio/Sink\"\n"
                               "      audio.position = [ FL FR ]\n"
                               "      monitor.channel-volumes = true\n"
                               "    }\n"
                               "  }\n"
                               "]\n"));
    }

    // What a client of this server needs in its environment.
    std::map<std::string, std::string> Env() const
    {
        return {{"XDG_RUNTIME_DIR", m_run},
                {"XDG_CONFIG_HOME", m_root + "/config"},
                {"XDG_STATE_HOME", m_root + "/state"},
                {"HOME", m_root + "/home"},
                {"DBUS_SESSION_BUS_ADDRESS", "unix:path=" + m_run + "/bus"},
                {"PULSE_SERVER", "unix:" + m_run + "/pulse/native"}};
    }

    // Starts the bus once, then the server; true once a stream plays to the
    // null sink. PipeWire comes first and alone: its session manager quits
    // at once when PipeWire's socket is not there yet, which a loaded machine
    // shows. A daemon that quits while the server comes up is started again,
    // and a server that never comes up says in Log() how far it got.
    bool Start()
    {
        using Clock = std::chrono::steady_clock;
        const auto deadline = Clock::now() + 40s;
        auto note = [&](const std::string& line) { std::ofstream(m_err, std::ios::app) << "[test] " << line << "\n"; };
        if (!m_bus) {
            m_bus = Spawn({"dbus-daemon", "--session", "--nofork", "--nopidfile", "--nosyslog",
                           "--address=unix:path=" + m_run + "/bus"});
            if (!WaitUntil([&] { return ::access((m_run + "/bus").c_str(), F_OK) == 0; }, 10s)) {
                note("the session bus did not come up");
                return false;
            }
        }
        const std::string socket = m_run + "/pipewire-0";
        auto pipewireUp = [&] { return m_pipewire->Running() && ::access(socket.c_str(), F_OK) == 0; };
        ::unlink(socket.c_str());  // a stale one would pass for the new server's
        m_pipewire = Spawn({"pipewire"});
        if (!WaitUntil(pipewireUp, 15s)) {
            note(m_pipewire->Running() ? "PipeWire's socket did not appear" : "PipeWire quit on start");
            return false;
        }
        m_sessionManager = Spawn({"wireplumber"});
        m_pulse = Spawn({"pipewire-pulse"});
        auto keepUp = [&] {
            for (auto [daemon, name] : {std::pair{&m_sessionManager, "wireplumber"}, std::pair{&m_pulse, "pipewire-pulse"}})
                if (!(*daemon)->Running()) {
                    note(std::string(name) + " quit while the server came up; starting it again");
                    *daemon = Spawn({name});
                }
        };
        auto until = [&](const std::function<bool()>& ready) {
            while (Clock::now() < deadline) {
                if (!m_pipewire->Running())
                    return false;
                keepUp();
                if (ready())
                    return true;
                std::this_thread::sleep_for(200ms);
            }
            return false;
        };
        // Up once a stream can play: the sink alone shows before the session
        // manager links streams to it.
        if (!until([&] { return Pactl("list short sinks").find("orvikta-null") != std::string::npos; })) {
            std::string err;
            RunCommand(EnvPrefix() + "timeout 5 pactl list short sinks", nullptr, &err);
            note(std::string(m_pipewire->Running() ? "" : "PipeWire quit; ") + "no sink orvikta-null; pactl said: " + err);
            return false;
        }
        if (!until([&] { return TakesAStream(); })) {
            note(std::string(m_pipewire->Running() ? "" : "PipeWire quit; ") + "the sink is there but takes no stream");
            return false;
        }
        return true;
    }

    // Ends the server as a restart by the service manager does.
    void Stop()
    {
        for (auto* daemon : {&m_pulse, &m_sessionManager, &m_pipewire})
            if (*daemon)
                (*daemon)->Terminate(5s);
        m_pulse.reset();
        m_sessionManager.reset();
        m_pipewire.reset();
    }

    std::string Pactl(const std::string& args) const
    {
        std::string out;
        RunCommand(EnvPrefix() + "timeout 5 pactl " + args, &out);
        return out;
    }

    // True when a short stream of silence plays through to its end.
    bool TakesAStream() const
    {
        return RunCommand("head -c 8820 /dev/zero | " + EnvPrefix() +
                          "timeout 5 pacat --raw --format=s16le --rate=44100 --channels=2") == 0;
    }

    // Streams playing into the server that are not corked.
    int RunningStreams() const
    {
        const std::string list = Pactl("list sink-inputs");
        return static_cast<int>(CountOf(list, "Sink Input #") - CountOf(list, "Corked: yes"));
    }

    // The loudest sample on the null sink's monitor over about `span`, 0 to 1.
    double MonitorPeak(std::chrono::milliseconds span) const
    {
        const std::string raw = m_root + "/monitor.raw";
        const std::string seconds = std::to_string(static_cast<double>(span.count()) / 1000.0);
        RunCommand(EnvPrefix() + "timeout -s INT " + seconds +
                   " parec --latency-msec=50 -d orvikta-null.monitor --raw --format=s16le --rate=44100 --channels=2 > " +
                   ShellQuote(raw));
        const std::vector<unsigned char> bytes = ReadBytes(raw);
        int peak = 0;
        for (std::size_t i = 0; i + 1 < bytes.size(); i += 2) {
            const auto sample = static_cast<std::int16_t>(bytes[i] | (bytes[i + 1] << 8));
            peak = std::max(peak, std::abs(static_cast<int>(sample)));
        }
        return peak / 32768.0;
    }

    std::string Log() const
    {
        const std::vector<unsigned char> bytes = ReadBytes(m_err);
        return std::string(bytes.begin(), bytes.end());
    }

private:
    std::unique_ptr<Child> Spawn(std::vector<std::string> argv) const
    {
        argv.insert(argv.begin(), {"timeout", "-k", "5", "300"});
        return std::make_unique<Child>(argv, Env(), m_err);
    }
    std::string EnvPrefix() const
    {
        std::string prefix = "env";
        for (const auto& [k, v] : Env())
            prefix += " " + k + "=" + ShellQuote(v);
        return prefix + " ";
    }

    std::string m_root, m_run, m_err;
    // Declared in the order they start: the bus outlives the server.
    std::unique_ptr<Child> m_bus, m_pipewire, m_sessionManager, m_pulse;
};

// The window on a real PipeWire through SDL's PulseAudio and PipeWire
// drivers: it plays (a stream reaches the server and the sink's monitor is
// not silent), a stopped window lets the server's stream go, and a restart
// of the server while the song plays is recovered from without the user
// doing anything, with one line on standard error each way; a server that
// comes up after the window is found the same way.
class SoundServerTest : public EndToEndTest, public ::testing::WithParamInterface<const char*> {
protected:
    void SetUp() override
    {
        EndToEndTest::SetUp();
        if (IsSkipped())
            return;
        for (const char* tool : {"dbus-daemon", "pipewire", "wireplumber", "pipewire-pulse", "pactl", "parec", "timeout"})
            if (!OnPath(tool))
                GTEST_SKIP() << tool << " is not installed (scripts/setup installs it)";
    }
};

TEST_P(SoundServerTest, PlaysLetsTheStreamGoWhenStoppedAndSurvivesARestart)
{
    TempDir dir;
    ToneParams tone;
    tone.durationMs = 60000;
    const std::string song = MakeToneMp3(dir / "song.mp3", tone, {"-b", "64"});
    SoundServer server(dir);
    ASSERT_TRUE(server.Start()) << "the sound server did not come up:\n" << server.Log();

    XServer x;
    ASSERT_FALSE(x.Display().empty()) << "Xvfb did not start";
    m_display = x.Display();
    const std::string controlMap = dir / "controls.txt";
    const std::string errors = dir / "program.err";
    std::map<std::string, std::string> env = server.Env();
    env.insert({{"DISPLAY", m_display},
                {"QT_QPA_PLATFORM", "xcb"},
                {"SDL_AUDIODRIVER", GetParam()},
                {"ORVIKTA_TEST_OPEN", song},
                {"ORVIKTA_TEST_CONTROL_MAP", controlMap}});
    Child program({ORVIKTA_BINARY}, env, errors);
    ASSERT_TRUE(program.Started());
    const std::string main = WaitWindow("Zelvano  Orvikta(zelvano.example)");
    ASSERT_FALSE(main.empty());
    const std::map<int, std::array<int, 4>> controls = ReadControlMap(controlMap);
    ASSERT_EQ(controls.size(), 17u) << "control map not written";
    auto press = [&](int id) {
        const auto& c = controls.at(id);
        Focus(main);
        ClickAt(main, c[0] + c[2] / 2, c[1] + c[3] / 2);
    };
    auto programSaid = [&] {
        const std::vector<unsigned char> bytes = ReadBytes(errors);
        return std::string(bytes.begin(), bytes.end());
    };
    auto playsAudibly = [&](const char* when) {
        EXPECT_TRUE(WaitUntil([&] { return server.RunningStreams() > 0; }, 20s))
            << "no stream " << when << "; the program said:\n" << programSaid();
        EXPECT_GT(server.MonitorPeak(700ms), 0.1) << "the sink hears silence " << when;
    };

    playsAudibly("after opening the song");

    press(IDC_BTN_STOP);
    const auto stopped = std::chrono::steady_clock::now();
    EXPECT_TRUE(WaitUntil([&] { return server.RunningStreams() == 0; }, 5s)) << "the stopped window keeps its stream";
    std::printf("sound server: the stream went %lld ms after 停止\n",
                static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                           std::chrono::steady_clock::now() - stopped)
                                           .count()));

    press(IDC_BTN_REPLAY);
    playsAudibly("after 重新播放");

    server.Stop();
    ASSERT_TRUE(server.Start()) << "the sound server did not come back:\n" << server.Log();
    const auto restarted = std::chrono::steady_clock::now();
    playsAudibly("after the sound server restarted");
    std::printf("sound server: sound back %lld ms after the restart\n",
                static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                           std::chrono::steady_clock::now() - restarted)
                                           .count()));

    Focus(main);
    X("key Escape");
    EXPECT_EQ(program.Wait(10s), 0) << programSaid();
    const std::string err = programSaid();
    EXPECT_EQ(CountOf(err, "sound output lost"), 1u) << err;
    EXPECT_EQ(CountOf(err, "sound output is back"), 1u) << err;
}

// The window started before the sound server, as at login: it plays
// silently at first, with one line, and finds the server once it is up,
// without the user doing anything.
TEST_P(SoundServerTest, StartedBeforeTheSoundServerFindsItOnceItIsUp)
{
    TempDir dir;
    ToneParams tone;
    tone.durationMs = 60000;
    const std::string song = MakeToneMp3(dir / "song.mp3", tone, {"-b", "64"});
    SoundServer server(dir);

    XServer x;
    ASSERT_FALSE(x.Display().empty()) << "Xvfb did not start";
    m_display = x.Display();
    const std::string errors = dir / "program.err";
    std::map<std::string, std::string> env = server.Env();
    env.insert({{"DISPLAY", m_display},
                {"QT_QPA_PLATFORM", "xcb"},
                {"SDL_AUDIODRIVER", GetParam()},
                {"ORVIKTA_TEST_OPEN", song}});
    Child program({ORVIKTA_BINARY}, env, errors);
    ASSERT_TRUE(program.Started());
    const std::string main = WaitWindow("Zelvano  Orvikta(zelvano.example)");
    ASSERT_FALSE(main.empty());
    auto programSaid = [&] {
        const std::vector<unsigned char> bytes = ReadBytes(errors);
        return std::string(bytes.begin(), bytes.end());
    };
    ASSERT_TRUE(WaitUntil([&] { return programSaid().find("playing silently") != std::string::npos; }, 20s))
        << "no word of the missing output; the program said:\n" << programSaid();

    ASSERT_TRUE(server.Start()) << "the sound server did not come up:\n" << server.Log();
    const auto up = std::chrono::steady_clock::now();
    EXPECT_TRUE(WaitUntil([&] { return server.RunningStreams() > 0; }, 20s))
        << "the window never found the server; the program said:\n" << programSaid();
    EXPECT_GT(server.MonitorPeak(700ms), 0.1) << "the sink hears silence";
    std::printf("sound server: sound %lld ms after the server came up\n",
                static_cast<long long>(
                    std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - up).count()));

    Focus(main);
    X("key Escape");
    EXPECT_EQ(program.Wait(10s), 0) << programSaid();
    const std::string err = programSaid();
    EXPECT_EQ(CountOf(err, "playing silently"), 1u) << err;
    EXPECT_EQ(CountOf(err, "sound output is back"), 1u) << err;
    EXPECT_EQ(CountOf(err, "sound output lost"), 0u) << err;
}

INSTANTIATE_TEST_SUITE_P(SdlDrivers, SoundServerTest, ::testing::Values("pulseaudio", "pipewire"),
                         [](const auto& param) { return std::string(param.param); });

// A desktop that offers only Wayland (no X server): the window starts on a
// headless weston, shows (first painted) and plays the song it opens.
TEST(WaylandSession, TheWindowShowsAndPlays)
{
    for (const char* tool : {"weston", "lame", "timeout"})
        if (!OnPath(tool))
            GTEST_SKIP() << tool << " is not installed (scripts/setup installs it)";
    TempDir dir;
    ToneParams tone;
    tone.durationMs = 8000;
    const std::string song = MakeToneMp3(dir / "song.mp3", tone, {"-b", "64"});
    const std::string run = dir / "run";
    ASSERT_EQ(::mkdir(run.c_str(), 0700), 0);
    Child weston({"timeout", "-k", "5", "120", "weston", "--backend=headless-backend.so", "--socket=orvikta-wayland",
                  "--idle-time=0"},
                 {{"XDG_RUNTIME_DIR", run}, {"DISPLAY", ""}, {"WAYLAND_DISPLAY", ""}}, dir / "weston.log");
    ASSERT_TRUE(WaitUntil([&] { return ::access((run + "/orvikta-wayland").c_str(), F_OK) == 0; }, 15s))
        << "weston did not start";

    const std::map<std::string, std::string> session = {{"XDG_RUNTIME_DIR", run},
                                                        {"XDG_SESSION_TYPE", "wayland"},
                                                        {"WAYLAND_DISPLAY", "orvikta-wayland"},
                                                        {"XDG_CONFIG_HOME", dir / "config"},
                                                        {"DISPLAY", ""},
                                                        {"QT_QPA_PLATFORM", ""}};
    // Shown: the first paint, which Qt makes once the compositor has shown
    // the window; the program then ends by itself.
    {
        auto env = session;
        env["ORVIKTA_BENCH_FIRST_PAINT"] = dir / "painted";
        Child program({ORVIKTA_BINARY}, env, dir / "first.err");
        ASSERT_TRUE(program.Started());
        const int status = program.Wait(30s);
        const std::vector<unsigned char> err = ReadBytes(dir / "first.err");
        EXPECT_EQ(status, 0) << std::string(err.begin(), err.end());
        EXPECT_EQ(::access((dir / "painted").c_str(), F_OK), 0) << "never painted";
    }
    // Plays: SDL's disk driver records it.
    auto env = session;
    env["ORVIKTA_TEST_OPEN"] = song;
    env["SDL_AUDIODRIVER"] = "disk";
    env["SDL_DISKAUDIOFILE"] = dir / "played.raw";
    Child program({ORVIKTA_BINARY}, env, dir / "second.err");
    ASSERT_TRUE(program.Started());
    auto recorded = [&] {
        struct stat st {};
        return ::stat((dir / "played.raw").c_str(), &st) == 0 ? st.st_size : off_t{-1};
    };
    EXPECT_TRUE(WaitUntil([&] { return recorded() > 0; }, 20s)) << "nothing was played";
    const off_t first = recorded();
    EXPECT_TRUE(WaitUntil([&] { return recorded() > first; }, 5s)) << "playback stopped";
    EXPECT_TRUE(program.Running());
}

}  // namespace
