// The real program under its own Xvfb, driven with real key and mouse events
// (xdotool) and playing through the real audio device on SDL's dummy driver:
// open a song through the Open dialog, type a range, save it through the
// Save As dialog, check what the saved file decodes to, and end the program
// with Escape. Also the
// program started with a file to open, as a file manager starts it.
#include <gtest/gtest.h>

#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <thread>

#include "ClipState.h"
#include "PointerFingerprint.h"
#include "Mp3AudioDevice.h"
#include "TestSupport.h"
#include "resource.h"

extern char** environ;

namespace fs = std::filesystem;

namespace {

using namespace std::chrono_literals;

bool OnPath(const std::string& tool)
{
    return RunCommand("command -v " + tool) == 0;
}

// A child process that is killed, if still running, when the object goes.
class Child {
public:
    Child(const std::vector<std::string>& argv, const std::map<std::string, std::string>& extraEnv)
    {
        std::vector<std::string> env;
        for (char** e = environ; *e; ++e) {
            const std::string kv = *e;
            if (!extraEnv.count(kv.substr(0, kv.find('='))))
                env.push_back(kv);
        }
        for (const auto& [k, v] : extraEnv)
            env.push_back(k + "=" + v);
        std::vector<char*> a, e;
        for (const auto& s : argv)
            a.push_back(const_cast<char*>(s.c_str()));
        a.push_back(nullptr);
        for (const auto& s : env)
            e.push_back(const_cast<char*>(s.c_str()));
        e.push_back(nullptr);
        if (posix_spawnp(&m_pid, a[0], nullptr, nullptr, a.data(), e.data()) != 0)
            m_pid = -1;
    }
    ~Child()
    {
        if (m_pid > 0 && !m_exited) {
            ::kill(m_pid, SIGKILL);
            ::waitpid(m_pid, nullptr, 0);
        }
    }
    bool Started() const { return m_pid > 0; }
    // Waits up to `timeout` for the exit; the exit status, or -1 on timeout.
    int Wait(std::chrono::milliseconds timeout)
    {
        const auto end = std::chrono::steady_clock::now() + timeout;
        while (std::chrono::steady_clock::now() < end) {
            int status = 0;
            if (::waitpid(m_pid, &status, WNOHANG) == m_pid) {
                m_exited = true;
                return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            }
            std::this_thread::sleep_for(20ms);
        }
        return -1;
    }
    bool Running()
    {
        return !m_exited && Wait(0ms) == -1;
    }

private:
    pid_t m_pid = -1;
    bool m_exited = false;
};

// An X server of our own on a display number it picks itself.
class XServer {
public:
    XServer()
    {
        int fds[2];
        if (::pipe(fds) != 0)
            return;
        m_server = std::make_unique<Child>(
            std::vector<std::string>{"Xvfb", "-displayfd", std::to_string(fds[1]), "-screen", "0", "1024x768x24",
                                     "-nolisten", "tcp", "-nolisten", "unix", "-noreset"},
            std::map<std::string, std::string>{});
        ::close(fds[1]);
        std::string number;
        pollfd p{fds[0], POLLIN, 0};
        while (number.find('\n') == std::string::npos && ::poll(&p, 1, 10000) > 0) {
            char buf[16];
            const ssize_t n = ::read(fds[0], buf, sizeof buf);
            if (n <= 0)
                break;
            number.append(buf, static_cast<std::size_t>(n));
        }
        ::close(fds[0]);
        if (number.find('\n') != std::string::npos)
            m_display = ":" + number.substr(0, number.find('\n'));
    }
    const std::string& Display() const { return m_display; }

private:
    std::unique_ptr<Child> m_server;
    std::string m_display;
};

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

    std::string m_display;
};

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
    ToneSpec tone;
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
    std::map<int, std::array<int, 4>> controls;
    {
        std::ifstream in(controlMap);
        int id, x, y, w, h;
        while (in >> id >> x >> y >> w >> h)
            controls[id] = {x, y, w, h};
    }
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


// `orvikta FILE`, as a file manager's "Open With" runs it: the song plays at
// once (SDL's disk driver records it, so the recording grows), with no Open
// dialog; the name is GBK, not UTF-8, and a second argument is ignored.
TEST_F(EndToEndTest, FileOnTheCommandLinePlaysAtOnce)
{
    TempDir dir;
    ToneSpec tone;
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
    ToneSpec tone;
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

}  // namespace
