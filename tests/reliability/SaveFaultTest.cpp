// Faults during a save, through both fronts that save: the command-line
// cutter and the dialog's save command, each on a layer III song (the exact
// cut) and on a layer II song named .mp3 (which falls back to the
// proportional cut and its temporary copy). Whatever goes wrong, the save
// must say so with the program's own message, leave no output behind, never
// change the source, never touch a file it was not asked to write, not even
// through something planted at the predictable temporary name, and leave
// nothing of its own in the temporary folder.

#include <gtest/gtest.h>

#include <ctime>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>

#include "CallWatchdog.h"
#include "dialog/ClipCommands.h"
#include "dialog/ClipState.h"
#include "dialog/resource.h"
#include "FakeDialog.h"
#include "FileSnapshot.h"
#include "mp3/ExactCut.h"
#include "OpenGate.h"
#include "platform/NewFileTesting.h"
#include "PrivateTmpfs.h"
#include "save/SegmentWriter.h"
#include "TestSupport.h"
#include "Unprivileged.h"

using namespace platform;
using namespace dialog;
using namespace save;

namespace fs = std::filesystem;

namespace {

enum class Front { Cutter, Dialog };
constexpr unsigned kCutter = 1, kDialog = 2, kBoth = kCutter | kDialog;

// NoReadPermission and NotAFile: the cutter's own line for a source it cannot open.
enum class Expect { Saved, OutputFailed, SourceFailed, OutputExists, EndPastTotal, NoReadPermission, NotAFile, NotRun };

// The song a case saves from, and so the cut that makes the bytes.
enum class Song { Exact, Fallback };

// The range every case saves, as typed: 2 s to 12 s of a 20-second song.
constexpr const char* kStartText = "2";
constexpr const char* kEndText = "12";
constexpr DWORD kStartMs = 2000, kEndMs = 12000;
// The dialog's total as the window would have it from the device; the
// cutter asks the device itself.
constexpr DWORD kDialogTotalMs = 20000;

// Two songs for the whole suite; every case works on a copy of its own.
TempDir* g_suiteDir = nullptr;
std::string g_song;        // layer III: the exact cut takes it
std::string g_layer2Song;  // layer II named .mp3: the proportional cut takes it
std::vector<unsigned char> g_exactCut;  // the exact cut of g_song's range, as --exact makes it
std::string g_cutter;  // a copy any user may run
DWORD g_cutterTotalMs = 0, g_cutterLayer2TotalMs = 0;

std::string ExpectedMessage(Expect e, const std::string& out, const std::string& source)
{
    switch (e) {
    case Expect::NoReadPermission: return "orvikta-cut: " + source + ": cannot be opened: Permission denied";
    case Expect::NotAFile: return "orvikta-cut: " + source + ": cannot be opened: not a regular file";
    case Expect::Saved: return SavedMessage(out);
    case Expect::OutputFailed: return OutputFailedMessage(out);
    case Expect::SourceFailed: return kMsgSourceFailed;
    case Expect::OutputExists: return kMsgOutputExists;
    case Expect::EndPastTotal: return "无法保存新的MP3文件，结束秒数超出总秒数！";
    case Expect::NotRun: break;
    }
    return {};
}

std::string OneLine(std::string message)
{
    for (std::size_t at; (at = message.find("\r\n")) != std::string::npos;)
        message.replace(at, 2, " ");
    return message;
}

void Chown(const std::string& path, uid_t uid)
{
    ASSERT_EQ(::lchown(path.c_str(), uid, uid), 0) << path;
}

// The folders of one case. Everything lives under a private folder that any
// user may enter; the saving user owns its output and temporary folders.
class Scene {
public:
    Scene(uid_t saver, Song kind) : user(saver), song(kind)
    {
        ::chmod(root.path().c_str(), 0755);
        source = root / "src/song.mp3";
        outDir = root / "out";
        tmpDir = root / "tmp";
        chosen = outDir + "/cut.mp3";
        fs::create_directories(root / "src");
        fs::create_directories(outDir);
        fs::create_directories(tmpDir);
        fs::copy_file(kind == Song::Exact ? g_song : g_layer2Song, source);
        ::chmod(source.c_str(), 0644);
        ::chmod(tmpDir.c_str(), 0700);
        Chown(outDir, user);
        Chown(tmpDir, user);
        sourceBytes = ReadBytes(source);
    }

    // Mounts a small disk over `folder`, owned by the saving user; on failure
    // the case is skipped with the reason.
    bool Mount(const std::string& folder, const std::string& options, bool readOnly = false)
    {
        const std::string id = std::to_string(user);
        mounts.push_back(std::make_unique<PrivateTmpfs>(
            folder, options + ",mode=0700,uid=" + id + ",gid=" + id, readOnly));
        if (!mounts.back()->mounted())
            skipReason = mounts.back()->error();
        return mounts.back()->mounted();
    }

    // Runs `action` while the save creates its temporary copy.
    void DuringTheCopy(std::function<void()> action)
    {
        gate = std::make_unique<OpenGate>(tmpDir, std::move(action));
        if (!gate->active())
            skipReason = gate->error();
    }

    // A temporary folder shared by every user, as /tmp is.
    void ShareTheTemporaryFolder()
    {
        tmpDir = root / "shared-tmp";
        fs::create_directory(tmpDir);
        ::chmod(tmpDir.c_str(), 01777);
    }

    // Calls `plant` with every temporary path the save can pick in the next
    // seconds: the name comes from srand(time) and rand().
    void PlantAtTheTemporaryNames(const std::function<void(const std::string&)>& plant)
    {
        planted = true;
        const std::time_t now = std::time(nullptr);
        for (std::time_t t = now - 1; t <= now + 20; ++t) {
            std::srand(static_cast<unsigned>(t));
            const std::string path = tmpDir + "/" + TempCopyName(std::rand() % 32768);
            if (!fs::exists(fs::symlink_status(path)))
                plant(path);
        }
    }

    // A file the attacker would like the save to write or unprotect.
    std::string Victim(uid_t owner, mode_t mode)
    {
        const std::string path = root / "victim";
        WriteBytes(path, std::string("a file nobody chose to overwrite\n"));
        Chown(path, owner);
        ::chmod(path.c_str(), mode);
        watched.push_back(path);
        return path;
    }

    uid_t user;
    Song song;
    bool planted = false;  // things wait at the temporary names
    TempDir root;
    std::string source, outDir, tmpDir, chosen;
    std::vector<unsigned char> sourceBytes;
    std::vector<std::string> watched;            // must not change at all
    std::optional<FileSnapshot> sourceAfter;     // when the case changes the source itself
    std::optional<std::string> plantedOutput;    // content someone else puts at the output path
    std::function<void()> duringSaveAs;          // runs inside the Save As dialog
    std::vector<std::unique_ptr<PrivateTmpfs>> mounts;
    std::unique_ptr<OpenGate> gate;
    std::string skipReason;
};

struct FaultCase {
    const char* name;
    unsigned fronts;
    uid_t user;            // who saves
    Expect expect;         // through the dialog, falling back
    Expect cutterExpect;   // through the cutter, falling back
    Expect exact;          // through either, on the layer III song (the cutter's own refusal aside)
    std::function<void(Scene&)> arrange;
};

const std::string kPlanted = "written by another program\n";

const FaultCase kCases[] = {
    // Disks that fill up or refuse.
    {"OutputDiskFillsPartWay", kBoth, 0, Expect::OutputFailed, Expect::OutputFailed, Expect::OutputFailed,
     [](Scene& s) { s.Mount(s.outDir, "size=64k"); }},
    {"OutputDiskHasNoFreeFileSlot", kBoth, 0, Expect::OutputFailed, Expect::OutputFailed, Expect::OutputFailed,
     [](Scene& s) { s.Mount(s.outDir, "size=1m,nr_inodes=1"); }},
    {"OutputDiskIsReadOnly", kBoth, 0, Expect::OutputFailed, Expect::OutputFailed, Expect::OutputFailed,
     [](Scene& s) { s.Mount(s.outDir, "size=1m", true); }},
    {"OutputFolderIsMissing", kBoth, 0, Expect::OutputFailed, Expect::OutputFailed, Expect::OutputFailed,
     [](Scene& s) { fs::remove(s.outDir); }},
    {"TemporaryDiskFillsPartWay", kBoth, 0, Expect::SourceFailed, Expect::SourceFailed, Expect::Saved,
     [](Scene& s) { s.Mount(s.tmpDir, "size=64k"); }},
    {"TemporaryDiskIsAlreadyFull", kBoth, 0, Expect::SourceFailed, Expect::SourceFailed, Expect::Saved,
     [](Scene& s) {
         if (!s.Mount(s.tmpDir, "size=64k"))
             return;
         const std::string filler = s.tmpDir + "/filler";
         std::ofstream o(filler, std::ios::binary);
         const std::string block(4096, 'f');
         while (o.write(block.data(), static_cast<std::streamsize>(block.size())))
             ;
     }},
    {"CopyFitsButTheOutputDoesNot", kBoth, 0, Expect::OutputFailed, Expect::OutputFailed, Expect::Saved,
     [](Scene& s) {
         // One disk for both: room for the copy and half of the cut.
         const std::size_t room = s.sourceBytes.size() + s.sourceBytes.size() / 4;
         if (!s.Mount(s.root / "disk", "size=" + std::to_string((room / 4096 + 1) * 4)+ "k"))
             return;
         s.outDir = s.root / "disk/out";
         s.tmpDir = s.root / "disk/tmp";
         fs::create_directory(s.outDir);
         fs::create_directory(s.tmpDir);
         s.chosen = s.outDir + "/cut.mp3";
     }},

    // Permissions, which only an ordinary user meets.
    {"OutputFolderIsNotWritable", kBoth, kNobody, Expect::OutputFailed, Expect::OutputFailed, Expect::OutputFailed,
     [](Scene& s) { Chown(s.outDir, 0); }},
    {"TemporaryFolderIsNotWritable", kBoth, kNobody, Expect::SourceFailed, Expect::SourceFailed, Expect::Saved,
     [](Scene& s) { Chown(s.tmpDir, 0); }},
    // The cutter says it cannot open the source, before any range check.
    {"SourceIsNotReadable", kBoth, kNobody, Expect::SourceFailed, Expect::NoReadPermission, Expect::SourceFailed,
     [](Scene& s) { ::chmod(s.source.c_str(), 0600); }},

    // Things planted at the temporary names the next seconds can give.
    {"OwnLinksToAReadOnlyFile", kBoth, 0, Expect::Saved, Expect::Saved, Expect::Saved,
     [](Scene& s) {
         const std::string victim = s.Victim(0, 0444);
         s.PlantAtTheTemporaryNames([&](const std::string& p) { fs::create_symlink(victim, p); });
     }},
    // Where hard links to others' files are allowed (fs.protected_hardlinks=0),
    // anyone can give the user's read-only file a second name in /tmp. The
    // save may remove such a name (it is the user's own file), but must not
    // make the file writable on the way.
    {"HardLinksToTheUsersReadOnlyFile", kBoth, kOtherUser, Expect::Saved, Expect::Saved, Expect::Saved,
     [](Scene& s) {
         s.ShareTheTemporaryFolder();
         const std::string victim = s.Victim(kOtherUser, 0444);
         s.PlantAtTheTemporaryNames([&](const std::string& p) { fs::create_hard_link(victim, p); });
     }},
    {"OthersLinksInASharedFolder", kBoth, kOtherUser, Expect::SourceFailed, Expect::SourceFailed, Expect::Saved,
     [](Scene& s) {
         s.ShareTheTemporaryFolder();
         const std::string victim = s.Victim(kOtherUser, 0644);
         s.PlantAtTheTemporaryNames([&](const std::string& p) {
             fs::create_symlink(victim, p);
             Chown(p, kNobody);
         });
     }},
    {"OthersLinksInASharedFolderSavedByRoot", kBoth, 0, Expect::Saved, Expect::Saved, Expect::Saved,
     [](Scene& s) {
         s.ShareTheTemporaryFolder();
         const std::string victim = s.Victim(0, 0644);
         s.PlantAtTheTemporaryNames([&](const std::string& p) {
             fs::create_symlink(victim, p);
             Chown(p, kNobody);
         });
     }},
    {"OthersDanglingLinksInASharedFolder", kBoth, kOtherUser, Expect::SourceFailed, Expect::SourceFailed, Expect::Saved,
     [](Scene& s) {
         s.ShareTheTemporaryFolder();
         // A file the saving user could create, and must not.
         const std::string home = s.root / "home";
         fs::create_directory(home);
         Chown(home, kOtherUser);
         const std::string target = home + "/.profile";
         s.watched.push_back(target);
         s.PlantAtTheTemporaryNames([&](const std::string& p) {
             fs::create_symlink(target, p);
             Chown(p, kNobody);
         });
     }},
    {"OthersPipesInASharedFolder", kBoth, kOtherUser, Expect::SourceFailed, Expect::SourceFailed, Expect::Saved,
     [](Scene& s) {
         s.ShareTheTemporaryFolder();
         s.PlantAtTheTemporaryNames([&](const std::string& p) {
             ASSERT_EQ(::mkfifo(p.c_str(), 0666), 0);
             Chown(p, kNobody);
         });
     }},
    {"OthersFilesInASharedFolder", kBoth, kOtherUser, Expect::SourceFailed, Expect::SourceFailed, Expect::Saved,
     [](Scene& s) {
         s.ShareTheTemporaryFolder();
         s.PlantAtTheTemporaryNames([&](const std::string& p) {
             WriteBytes(p, kPlanted);
             ::chmod(p.c_str(), 0666);
             Chown(p, kNobody);
         });
     }},

    // Races: something changes between the checks and the write.
    {"OutputAppearsDuringTheSave", kBoth, 0, Expect::OutputExists, Expect::OutputExists, Expect::NotRun,
     [](Scene& s) {
         s.plantedOutput = kPlanted;
         s.DuringTheCopy([out = s.chosen] { WriteBytes(out, kPlanted); });
     }},
    {"NormalisedNameAppearsWhileSaveAsIsOpen", kDialog, 0, Expect::OutputExists, Expect::OutputExists, Expect::OutputExists,
     [](Scene& s) {
         s.chosen = s.outDir + "/Cut.MP3";
         s.plantedOutput = kPlanted;
         s.duringSaveAs = [out = s.outDir + "/cut.mp3"] { WriteBytes(out, kPlanted); };
     }},
    {"SourceDeletedDuringTheSave", kBoth, 0, Expect::Saved, Expect::Saved, Expect::NotRun,
     [](Scene& s) {
         s.sourceAfter = FileSnapshot{};
         s.DuringTheCopy([src = s.source] { fs::remove(src); });
     }},
    // Opening a pipe for reading waits for a writer: the save must not.
    // The cutter refuses it before its device would open it.
    {"SourceReplacedByANamedPipe", kBoth, 0, Expect::SourceFailed, Expect::NotAFile, Expect::SourceFailed,
     [](Scene& s) {
         fs::remove(s.source);
         ASSERT_EQ(::mkfifo(s.source.c_str(), 0644), 0);
     }},
    {"SourceReplacedDuringTheSave", kBoth, 0, Expect::Saved, Expect::Saved, Expect::NotRun,
     [](Scene& s) {
         const std::string other = s.root / "src/other.mp3";
         WriteBytes(other, std::string(100000, 'x'));
         s.sourceAfter = FileSnapshot::Of(other);
         s.DuringTheCopy([src = s.source, other] { fs::rename(other, src); });
     }},
};

struct Param {
    Front front;
    Song song;
    const FaultCase* row;
};
void PrintTo(const Param& p, std::ostream* os)
{
    *os << (p.front == Front::Cutter ? "cutter: " : "dialog: ") << (p.song == Song::Exact ? "exact: " : "fallback: ")
        << p.row->name;
}

std::vector<Param> AllParams()
{
    std::vector<Param> params;
    for (const Song song : {Song::Fallback, Song::Exact}) {
        for (const FaultCase& row : kCases) {
            if (song == Song::Exact && row.exact == Expect::NotRun)
                continue;
#ifdef ORVIKTA_CUT
            if (row.fronts & kCutter)
                params.push_back({Front::Cutter, song, &row});
#endif
            if (row.fronts & kDialog)
                params.push_back({Front::Dialog, song, &row});
        }
    }
    return params;
}

// The folder the save is told to use as its temporary folder. The exact cut
// needs none, so it is told of one that does not exist: a save that fell
// back would then fail on its copy, and say so.
std::string SaveTmpDir(const Scene& s)
{
    return s.song == Song::Exact ? s.tmpDir + "/none" : s.tmpDir;
}

// Whether files without a name can be made in `folder` (O_TMPFILE).
bool UnnamedFilesWork(const std::string& folder)
{
    const int fd = ::open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (fd < 0)
        return false;
    ::close(fd);
    return true;
}

// What the case must end in through `front`.
Expect Expected(const FaultCase& row, Front front, const Scene& s)
{
    if (s.song == Song::Exact) {
        // The cutter's own refusal of a source it cannot open comes first.
        if (front == Front::Cutter &&
            (row.cutterExpect == Expect::NoReadPermission || row.cutterExpect == Expect::NotAFile))
            return row.cutterExpect;
        return row.exact;
    }
    if (front == Front::Dialog)
        return row.expect;
    // The cutter's copy has no name where the file system allows, so nothing
    // planted at the names can stop it.
    if (s.planted && UnnamedFilesWork(s.tmpDir))
        return Expect::Saved;
    return row.cutterExpect;
}

// The Save As dialog may run something while it is open.
class SaveAsHookDialog : public FakeDialog {
public:
    std::function<void()> hook;
    std::optional<std::string> SaveAsDialog() override
    {
        if (hook)
            hook();
        return FakeDialog::SaveAsDialog();
    }
};

struct Outcome {
    int status = -1;
    std::string stdoutText;
    std::vector<FakeDialog::Message> messages;  // the cutter's one line, or the dialog's boxes
};

Outcome SaveThroughCutter(const Scene& s)
{
    Outcome o;
    std::string err;
    const std::string cmd = "env TMPDIR=" + ShellQuote(SaveTmpDir(s)) + " " + AsUserPrefix(s.user) + "timeout 30 " +
                            ShellQuote(g_cutter) +
                            " " + ShellQuote(s.source) + " " + kStartText + " " + kEndText + " " + ShellQuote(s.chosen);
    o.status = RunCommand(cmd, &o.stdoutText, &err);
    if (!err.empty())
        o.messages.push_back({err, MessageIcon::Warning});
    return o;
}

Outcome SaveThroughDialog(const Scene& s)
{
    auto save = [&s] {
        const char* old = std::getenv("TMPDIR");
        const std::string oldTmp = old ? old : "";
        ::setenv("TMPDIR", SaveTmpDir(s).c_str(), 1);
        // The dialog's fallback copy takes a name, as where the file system
        // has no unnamed files, so that what is planted at the names meets
        // it; the cutter's is unnamed where the disk allows.
        SimulateNewFileFallback(s.song == Song::Fallback, false);
        g_strFilePath = s.source;
        g_dwTotalMs = kDialogTotalMs;
        SaveAsHookDialog dlg;
        dlg.hook = s.duringSaveAs;
        CClipCommands clip(dlg, SaveFromDialog);
        TypeRange(dlg, clip, kStartText, kEndText);
        dlg.saveAsAnswer = s.chosen;
        {
            CallWatchdog dog(std::chrono::seconds(20));
            CallWatchdog::Scope watched(dog, "the dialog's save");
            clip.OnSave();
        }
        SimulateNewFileFallback(false, false);
        old ? ::setenv("TMPDIR", oldTmp.c_str(), 1) : ::unsetenv("TMPDIR");
        std::string wire;
        for (const auto& m : dlg.messages)
            wire += std::to_string(static_cast<unsigned>(m.icon)) + '\0' + m.text + '\0';
        return wire;
    };
    Outcome o;
    std::string wire;
    if (s.user == 0) {
        wire = save();
        o.status = 0;
    } else {
        const ChildOutcome child = RunInChildAs(s.user, save);
        o.status = child.status;
        wire = child.output;
    }
    for (std::size_t at = 0; at < wire.size();) {
        const std::size_t iconEnd = wire.find('\0', at);
        const std::size_t textEnd = wire.find('\0', iconEnd + 1);
        o.messages.push_back({wire.substr(iconEnd + 1, textEnd - iconEnd - 1),
                              static_cast<MessageIcon>(std::stoul(wire.substr(at, iconEnd - at)))});
        at = textEnd + 1;
    }
    return o;
}

// What the proportional rule cuts out of the source for a total of `totalMs`.
// (The exact cut is g_exactCut.)
std::vector<unsigned char> ExpectedCut(const std::vector<unsigned char>& source, DWORD totalMs)
{
    const std::uint32_t tag = LeadingTagSize(source.data(), source.size());
    const DWORD rate = static_cast<DWORD>((source.size() - tag) / totalMs);
    const auto from = source.begin() + tag + std::size_t(kStartMs) * rate;
    return std::vector<unsigned char>(from, from + std::size_t(kEndMs - kStartMs) * rate);
}

class SaveFaultTest : public ::testing::TestWithParam<Param> {
protected:
    static void SetUpTestSuite()
    {
        g_suiteDir = new TempDir;
        ::chmod(g_suiteDir->path().c_str(), 0755);
        ToneParams tone;
        tone.durationMs = 20000;
        g_song = MakeToneMp3(*g_suiteDir / "song.mp3", tone, {"-b", "128"});
        // The same music as MPEG-1 layer II, which plays but which the exact cut does not take.
        g_layer2Song = *g_suiteDir / "layer2.mp3";
        WriteWav(*g_suiteDir / "tone.wav", MakeTonePcm(tone), tone.sampleRate, tone.channels);
        RunCommand("ffmpeg -v error -nostdin -i " + ShellQuote(*g_suiteDir / "tone.wav") +
                   " -c:a mp2 -b:a 192k -f mp2 " + ShellQuote(g_layer2Song));
        mp3::ExactCutRequest reference;
        reference.input = g_song;
        reference.output = *g_suiteDir / "exact.mp3";
        reference.start = mp3::CutTime{kStartMs, 1000};
        reference.end = mp3::CutTime{kEndMs, 1000};
        if (mp3::ExactCut(reference).ok)
            g_exactCut = ReadBytes(reference.output);
#ifdef ORVIKTA_CUT
        // A copy outside the build tree, which an ordinary user may not enter.
        g_cutter = CopyForAnyUser(ORVIKTA_CUT, g_suiteDir->path());
        for (auto [song, total] : {std::pair{g_song, &g_cutterTotalMs}, std::pair{g_layer2Song, &g_cutterLayer2TotalMs}}) {
            std::string info;
            RunCommand(ShellQuote(g_cutter) + " --info " + ShellQuote(song), &info);
            const std::size_t at = info.find("length_ms=");
            if (at != std::string::npos)
                *total = static_cast<DWORD>(std::stoul(info.substr(at + 10)));
        }
#endif
    }
    static void TearDownTestSuite()
    {
        delete g_suiteDir;
        g_suiteDir = nullptr;
    }
};

TEST_P(SaveFaultTest, NothingIsLostAndTheFailureIsSaid)
{
    const Front front = GetParam().front;
    const Song song = GetParam().song;
    const FaultCase& row = *GetParam().row;
    if (row.user != 0 && !CanSwitchUser())
        GTEST_SKIP() << "needs root to save as an ordinary user";
    if (front == Front::Cutter) {
        ASSERT_GT(song == Song::Exact ? g_cutterTotalMs : g_cutterLayer2TotalMs, 0u)
            << "the cutter cannot read the song's length";
    }
    if (song == Song::Exact) {
        ASSERT_FALSE(g_exactCut.empty()) << "the exact cut of the song could not be made";
    }

    Scene s(row.user, song);
    row.arrange(s);
    if (HasFatalFailure())
        return;
    if (!s.skipReason.empty())
        GTEST_SKIP() << s.skipReason;

    const std::string out = NormaliseOutputPath(s.chosen);
    const FileSnapshot sourceBefore = FileSnapshot::Of(s.source);
    std::vector<FileSnapshot> watchedBefore;
    for (const auto& w : s.watched)
        watchedBefore.push_back(FileSnapshot::Of(w));
    const auto outDirBefore = SnapshotFolder(s.outDir);
    const auto tmpBefore = SnapshotFolder(s.tmpDir);

    const Outcome o = front == Front::Cutter ? SaveThroughCutter(s) : SaveThroughDialog(s);
    const Expect expect = Expected(row, front, s);
    const bool saved = expect == Expect::Saved;

    // The program says what happened, in its own words.
    if (front == Front::Cutter) {
        EXPECT_EQ(o.status, saved ? 0 : 1) << "exit status";
        if (saved) {
            EXPECT_EQ(o.stdoutText, out + "\n");
            EXPECT_TRUE(o.messages.empty()) << o.messages[0].text;
        } else {
            EXPECT_EQ(o.stdoutText, "");
            ASSERT_EQ(o.messages.size(), 1u);
            EXPECT_EQ(o.messages[0].text, OneLine(ExpectedMessage(expect, out, s.source)) + "\n");
        }
    } else {
        EXPECT_EQ(o.status, 0) << "the save in the child process ended abnormally";
        ASSERT_EQ(o.messages.size(), 1u);
        EXPECT_EQ(o.messages[0].text, ExpectedMessage(expect, out, s.source));
        EXPECT_EQ(o.messages[0].icon, saved ? MessageIcon::Information : MessageIcon::Warning);
    }
    if (s.gate) {
        EXPECT_TRUE(s.gate->fired()) << "the save never made its temporary copy";
    }

    // The source, and every file nobody chose, are as they were.
    EXPECT_EQ(FileSnapshot::Of(s.source), s.sourceAfter.value_or(sourceBefore)) << "source";
    for (std::size_t i = 0; i < s.watched.size(); ++i)
        EXPECT_EQ(FileSnapshot::Of(s.watched[i]), watchedBefore[i]) << s.watched[i];

    // The output is the cut, or there is none.
    auto outDirExpected = outDirBefore;
    if (saved) {
        const DWORD total = front == Front::Cutter ? g_cutterLayer2TotalMs : kDialogTotalMs;
        EXPECT_EQ(ReadBytes(out), song == Song::Exact ? g_exactCut : ExpectedCut(s.sourceBytes, total))
            << "the saved cut";
        outDirExpected[fs::path(out).filename().string()] = FileSnapshot::Of(out);
    } else if (s.plantedOutput) {
        outDirExpected[fs::path(out).filename().string()] = FileSnapshot::Of(out);
        EXPECT_EQ(ReadBytes(out), std::vector<unsigned char>(s.plantedOutput->begin(), s.plantedOutput->end()))
            << "the file that appeared at the output path was overwritten";
    }
    EXPECT_EQ(SnapshotFolder(s.outDir), outDirExpected) << "output folder";

    // The temporary folder holds nothing new: the copy goes with the save.
    // What others put there is untouched (the user's own links at the
    // copy's name may be gone).
    for (const auto& [name, after] : SnapshotFolder(s.tmpDir)) {
        const auto before = tmpBefore.find(name);
        EXPECT_TRUE(before != tmpBefore.end() && before->second == after)
            << "temporary entry " << name << " is now: " << after;
    }
}

INSTANTIATE_TEST_SUITE_P(Faults, SaveFaultTest, ::testing::ValuesIn(AllParams()),
                         [](const ::testing::TestParamInfo<Param>& param) {
                             return std::string(param.param.front == Front::Cutter ? "Cutter_" : "Dialog_") +
                                    (param.param.song == Song::Exact ? "Exact_" : "Fallback_") +
                                    param.param.row->name;
                         });

}  // namespace
