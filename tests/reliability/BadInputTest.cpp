// Bad input for the cutter and the audio device: files that are not MP3s,
// broken MP3s, huge tags, things that are not files, unreadable files, files
// that change while they play, and awkward paths. Nothing may crash or hang;
// a file that cannot be used is refused, and no input is ever changed.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <random>
#include <sstream>
#include <sys/stat.h>
#include <thread>

#include "CallWatchdog.h"
#include "dialog/AudioDevice.h"
#include "FileSnapshot.h"
#include "playback/Mp3AudioDevice.h"
#include "save/SegmentWriter.h"
#include "TestSupport.h"
#include "Unprivileged.h"

using namespace dialog;
using namespace save;

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// Awkward on purpose: Chinese, blanks, both quotes, a leading dash.
constexpr const char* kFolderName = "输入 folder's \"q\"";
std::string AwkwardName(const std::string& base)
{
    return "-" + base + " 歌曲 'x' \"y\".mp3";
}

std::vector<unsigned char> Noise(std::size_t n, unsigned seed)
{
    std::mt19937 gen(seed);
    std::vector<unsigned char> v(n);
    for (auto& b : v)
        b = static_cast<unsigned char>(gen());
    return v;
}

std::vector<unsigned char> Concat(std::vector<unsigned char> a, const std::vector<unsigned char>& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// Made once: a 20-second song and the PCM it was made from.
TempDir* g_dir = nullptr;
std::vector<unsigned char> g_song, g_wav;

// A copy of the cutter that an ordinary user may run, made on first use.
const std::string& Cutter()
{
    static TempDir folder;
    static const std::string copy = [] {
        ::chmod(folder.path().c_str(), 0755);
        return CopyForAnyUser(ORVIKTA_CUT, folder.path());
    }();
    return copy;
}

enum class Opens { Yes, No };

struct BadInput {
    const char* name;
    Opens opens;
    uid_t reader;  // who reads it
    std::function<void(const std::string& path)> make;
    // Why the cutter cannot even open it, as it says so; nullptr when it can.
    const char* cannotOpen = nullptr;
};

const BadInput kInputs[] = {
    {"RandomBytes", Opens::No, 0, [](const std::string& p) { WriteBytes(p, Noise(64 * 1024, 1)); }},
    {"Text", Opens::No, 0,
     [](const std::string& p) {
         std::string text;
         while (text.size() < 10000)
             text += "This is not an MP3 file, only text.\n";
         WriteBytes(p, text);
     }},
    {"Empty", Opens::No, 0, [](const std::string& p) { WriteBytes(p, std::string()); }},
    {"TruncatedMp3", Opens::Yes, 0,
     [](const std::string& p) {
         // Cut in the middle of a frame.
         WriteBytes(p, Slice(g_song, 0, g_song.size() * 2 / 5 + 7));
     }},
    {"FirstThousandBytesOfAnMp3", Opens::No, 0,
     [](const std::string& p) { WriteBytes(p, Slice(g_song, 0, 1000)); }},
    {"Mp3WithGarbageInTheMiddle", Opens::Yes, 0,
     [](const std::string& p) {
         auto bytes = g_song;
         const auto junk = Noise(20000, 2);
         std::copy(junk.begin(), junk.end(), bytes.begin() + static_cast<std::ptrdiff_t>(bytes.size() / 2));
         WriteBytes(p, bytes);
     }},
    {"WavNamedMp3", Opens::No, 0, [](const std::string& p) { WriteBytes(p, g_wav); }},
    {"TagClaiming200MBOnASmallFile", Opens::No, 0,
     [](const std::string& p) {
         auto tag = MakeId3v2Tag(4096);
         const std::uint32_t claimed = 200u << 20;
         for (unsigned i = 0; i < 4; ++i)
             tag[6 + i] = static_cast<unsigned char>((claimed >> (21 - 7 * i)) & 0x7F);
         WriteBytes(p, Concat(tag, g_song));
     }},
    {"Real20MBTag", Opens::Yes, 0, [](const std::string& p) { WriteBytes(p, Concat(MakeId3v2Tag(20u << 20), g_song)); }},
    {"TagWithoutAudio", Opens::No, 0, [](const std::string& p) { WriteBytes(p, MakeId3v2Tag(4096)); }},
    {"TagThenNoise", Opens::No, 0, [](const std::string& p) { WriteBytes(p, Concat(MakeId3v2Tag(4096), Noise(50000, 3))); }},
    {"Folder", Opens::No, 0, [](const std::string& p) { fs::create_directory(p); }, "not a regular file"},
    {"NamedPipe", Opens::No, 0, [](const std::string& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0644), 0); },
     "not a regular file"},
    {"LinkToDevZero", Opens::No, 0, [](const std::string& p) { fs::create_symlink("/dev/zero", p); },
     "not a regular file"},
    {"Missing", Opens::No, 0, [](const std::string&) {}, "No such file or directory"},
    {"Unreadable", Opens::No, kNobody,
     [](const std::string& p) {
         WriteBytes(p, g_song);
         ::chmod(p.c_str(), 0600);
     },
     "Permission denied"},
    {"ValidSong", Opens::Yes, 0, [](const std::string& p) { WriteBytes(p, g_song); }},
};

void PrintTo(const BadInput& input, std::ostream* os)
{
    *os << input.name;
}

class BadInputTest : public ::testing::TestWithParam<BadInput> {
protected:
    static void SetUpTestSuite()
    {
        g_dir = new TempDir;
        ToneParams tone;
        tone.durationMs = 20000;
        g_song = ReadBytes(MakeToneMp3(*g_dir / "song.mp3", tone, {"-b", "128"}));
        WriteWav(*g_dir / "song.wav", MakeTonePcm(tone), tone.sampleRate, tone.channels);
        g_wav = ReadBytes(*g_dir / "song.wav");
    }
    static void TearDownTestSuite()
    {
        delete g_dir;
        g_dir = nullptr;
    }

    void SetUp() override
    {
        const BadInput& input = GetParam();
        if (input.reader != 0 && !CanSwitchUser())
            GTEST_SKIP() << "needs root to read as an ordinary user";
        ::chmod(m_root.path().c_str(), 0755);
        m_folder = m_root / kFolderName;
        m_outDir = m_root / "输出 out";
        fs::create_directories(m_folder);
        fs::create_directories(m_outDir);
        ::chmod(m_outDir.c_str(), 0777);
        m_name = AwkwardName(input.name);
        m_input = m_folder + "/" + m_name;
        input.make(m_input);
    }

    TempDir m_root;
    std::string m_folder, m_outDir, m_name, m_input;
};

struct CutRun {
    int status;
    std::string out, err;
};

// Runs the cutter in the input's folder, so the input may be given by its
// bare name, which starts with a dash. Hung runs are killed and reported.
CutRun RunCutter(uid_t user, const std::string& cwd, const std::string& args)
{
    CutRun r;
    r.status = RunCommand("cd " + ShellQuote(cwd) + " && " + AsUserPrefix(user) + "timeout 30 " +
                              ShellQuote(Cutter()) + " " + args,
                          &r.out, &r.err);
    return r;
}

std::map<std::string, std::uint64_t> ParseInfo(const std::string& line)
{
    std::map<std::string, std::uint64_t> kv;
    std::istringstream in(line);
    for (std::string pair; in >> pair;)
        if (const auto eq = pair.find('='); eq != std::string::npos)
            kv[pair.substr(0, eq)] = std::stoull(pair.substr(eq + 1));
    return kv;
}

TEST_P(BadInputTest, CutterRefusesOrCutsAndNeverCrashes)
{
    const BadInput& input = GetParam();
    const FileSnapshot before = FileSnapshot::Of(m_input);

    // Both spellings of a name that starts with a dash.
    std::map<std::string, std::uint64_t> info;
    for (const std::string& name : {"-- " + ShellQuote(m_name), ShellQuote(m_name)}) {
        const CutRun r = RunCutter(input.reader, m_folder, "--info " + name);
        ASSERT_NE(r.status, 124) << "--info hung on " << input.name;
        ASSERT_TRUE(r.status == 0 || r.status == 1) << "--info ended with " << r.status << "\n" << r.err;
        EXPECT_EQ(r.status, input.opens == Opens::Yes ? 0 : 1) << r.out << r.err;
        if (r.status == 0) {
            info = ParseInfo(r.out);
        } else {
            EXPECT_FALSE(r.err.empty()) << "a refusal says why";
        }
    }

    // The plain cut is the exact cut where that takes the file, else the
    // proportional bytes; --proportional is always the bytes.
    const std::string exactOut = m_outDir + "/exact.mp3";
    const CutRun exact = RunCutter(input.reader, m_folder, "--exact -- " + ShellQuote(m_name) + " 1 3 " + ShellQuote(exactOut));
    ASSERT_NE(exact.status, 124) << "the exact cut hung on " << input.name;
    int n = 0;
    for (const std::string mode : {"", "--proportional "}) {
        // Both spellings of the name once; the proportional mode reads it as the plain one does.
        const std::vector<std::string> names = mode.empty()
            ? std::vector<std::string>{ShellQuote(m_name), "-- " + ShellQuote(m_name)}
            : std::vector<std::string>{"-- " + ShellQuote(m_name)};
        for (const std::string& name : names) {
            const std::string out = m_outDir + "/-cut " + std::to_string(n++) + " '切'.mp3";
            const CutRun r = RunCutter(input.reader, m_folder, mode + name + " 1 3 " + ShellQuote(out));
            ASSERT_NE(r.status, 124) << "the cut hung on " << input.name;
            ASSERT_TRUE(r.status == 0 || r.status == 1) << "the cut ended with " << r.status << "\n" << r.err;
            if (input.cannotOpen) {
                // Said as it is, before any range check.
                EXPECT_EQ(r.status, 1);
                EXPECT_EQ(r.err, "orvikta-cut: " + m_name + ": cannot be opened: " + input.cannotOpen + "\n");
            } else if (input.opens == Opens::No) {
                // No length: the range check refuses, as the window would.
                EXPECT_EQ(r.status, 1);
                EXPECT_EQ(r.err, "无法保存新的MP3文件，结束秒数超出总秒数！\n");
            }
            if (r.status == 0) {
                ASSERT_FALSE(info.empty());
                if (mode.empty() && exact.status == 0) {
                    EXPECT_EQ(ReadBytes(out), ReadBytes(exactOut)) << "the plain cut is the exact cut";
                } else {
                    const auto bytes = ReadBytes(m_input);
                    const std::uint64_t from = info["audio_start"] + 1000 * info["rate"];
                    EXPECT_EQ(ReadBytes(out), Slice(bytes, from, 2000 * info["rate"])) << mode;
                }
            } else {
                EXPECT_FALSE(fs::exists(fs::symlink_status(out))) << "a refused cut left " << out;
            }
        }
    }
    EXPECT_EQ(FileSnapshot::Of(m_input), before) << "the input changed";
}

// Open, play, jump, stop and close, each call watched for hanging.
std::string ExerciseDevice(const std::string& path)
{
    CallWatchdog dog(5s);
    auto device = std::make_unique<playback::Mp3AudioDevice>();
    std::uint32_t id;
    {
        CallWatchdog::Scope s(dog, "Open");
        id = device->Open(path);
    }
    const std::uint32_t length = device->LengthMs(id);
    std::string problems;
    auto check = [&](const char* when) {
        const std::uint32_t pos = device->PositionMs(id);
        if (pos > length)
            problems += std::string(when) + ": position " + std::to_string(pos) + " > length " + std::to_string(length) + "\n";
    };
    {
        CallWatchdog::Scope s(dog, "Play");
        device->Play(id, 0, length);
    }
    std::this_thread::sleep_for(30ms);
    check("playing");
    {
        CallWatchdog::Scope s(dog, "Play (jump)");
        device->Play(id, length / 2, length);
    }
    std::this_thread::sleep_for(30ms);
    check("after the jump");
    {
        CallWatchdog::Scope s(dog, "Stop");
        device->Stop(id);
    }
    check("stopped");
    {
        CallWatchdog::Scope s(dog, "Close");
        device->Close(id);
    }
    if (device->LengthMs(id) != 0)
        problems += "a closed id still answers\n";
    return std::string(id ? "opened\n" : "refused\n") + problems;
}

TEST_P(BadInputTest, DeviceRefusesOrPlaysAndNeverCrashes)
{
    const BadInput& input = GetParam();
    const FileSnapshot before = FileSnapshot::Of(m_input);
    std::string report;
    if (input.reader == 0) {
        report = ExerciseDevice(m_input);
    } else {
        const ChildOutcome child = RunInChildAs(input.reader, [&] { return ExerciseDevice(m_input); });
        ASSERT_EQ(child.status, 0) << "the device crashed in the child process";
        report = child.output;
    }
    const std::string firstLine = report.substr(0, report.find('\n'));
    EXPECT_EQ(firstLine, input.opens == Opens::Yes ? "opened" : "refused");
    EXPECT_EQ(report.substr(report.find('\n') + 1), "") << input.name;
    EXPECT_EQ(FileSnapshot::Of(m_input), before) << "the input changed";
}

INSTANTIATE_TEST_SUITE_P(Inputs, BadInputTest, ::testing::ValuesIn(kInputs),
                         [](const ::testing::TestParamInfo<BadInput>& param) { return std::string(param.param.name); });

// Outputs that would overwrite or follow something: the source itself under
// another spelling, a link left where the output goes, a folder, a name the
// file system cannot hold. Each is refused and nothing at all changes.
TEST(CutterOutputs, NeverOverwriteOrFollow)
{
    TempDir dir;
    ToneParams tone;
    tone.durationMs = 5000;
    MakeToneMp3(dir / "song.mp3", tone, {"-b", "128"});
    fs::create_directory(dir / "sub");
    fs::create_symlink(dir / "sub/target.mp3", dir / "link.mp3");
    const std::string exists = "文件已经存在，请重新指定。\n";
    const std::string longName(300, 'n');
    struct {
        const char* what;
        std::string output;
        std::string err;
    } const table[] = {
        {"the source, in capitals", "SONG.MP3", exists},
        {"the source, without its extension", "Song", exists},
        {"the source, through ./", "./song.mp3", exists},
        {"a dangling link", "link.mp3", exists},
        {"a folder", "sub", exists},
        {"a folder, with a slash", "sub/", exists},
        {"a name too long to create", longName, "打开文件 " + longName + ".mp3 失败，请重新保存。\n"},
    };
    for (const auto& row : table) {
        const auto before = SnapshotFolder(dir.path());
        const auto subBefore = SnapshotFolder(dir / "sub");
        CutRun r = RunCutter(0, dir.path(), std::string("song.mp3 1 3 ") + ShellQuote(row.output));
        EXPECT_EQ(r.status, 1) << row.what;
        EXPECT_EQ(r.err, row.err) << row.what;
        EXPECT_EQ(SnapshotFolder(dir.path()), before) << row.what;
        EXPECT_EQ(SnapshotFolder(dir / "sub"), subBefore) << row.what << ": the link was followed";
    }
}

// A file that changes under the device while it plays: deleted, replaced,
// cut short or overwritten. The device keeps working on what it has and
// never reports a position past the length.
TEST(FileChangedWhilePlaying, DeviceKeepsWorking)
{
    TempDir dir;
    ToneParams tone;
    tone.durationMs = 20000;
    const std::string songPath = MakeToneMp3(dir / "song.mp3", tone, {"-b", "128"});
    const auto song = ReadBytes(songPath);

    struct {
        const char* what;
        std::function<void(const std::string&)> change;
    } const table[] = {
        {"deleted", [](const std::string& p) { fs::remove(p); }},
        {"replaced by noise",
         [](const std::string& p) {
             WriteBytes(p + ".new", Noise(100000, 4));
             fs::rename(p + ".new", p);
         }},
        {"truncated to nothing in place", [](const std::string& p) { fs::resize_file(p, 0); }},
        {"truncated to a tenth in place", [&](const std::string& p) { fs::resize_file(p, song.size() / 10); }},
        {"overwritten with noise in place",
         [&](const std::string& p) {
             FILE* f = std::fopen(p.c_str(), "r+b");
             const auto noise = Noise(song.size(), 5);
             std::fwrite(noise.data(), 1, noise.size(), f);
             std::fclose(f);
         }},
    };
    CallWatchdog dog(5s);
    auto device = std::make_unique<playback::Mp3AudioDevice>();
    for (const auto& row : table) {
        const std::string path = dir / "playing.mp3";
        WriteBytes(path, song);
        const std::uint32_t id = device->Open(path);
        ASSERT_NE(id, 0u) << row.what;
        const std::uint32_t length = device->LengthMs(id);
        device->Play(id, 0, length);
        std::this_thread::sleep_for(50ms);
        row.change(path);
        std::this_thread::sleep_for(100ms);
        EXPECT_LE(device->PositionMs(id), length) << row.what;
        {
            CallWatchdog::Scope s(dog, std::string("Play after the file was ") + row.what);
            device->Play(id, length * 3 / 4, length);
        }
        std::this_thread::sleep_for(100ms);
        EXPECT_LE(device->PositionMs(id), length) << row.what;
        {
            CallWatchdog::Scope s(dog, std::string("Stop and Close after the file was ") + row.what);
            device->Stop(id);
            device->Close(id);
        }
        // Opening what is there now is an ordinary open: refused or not.
        const std::uint32_t again = device->Open(path);
        device->Close(again);
    }
}

}  // namespace
