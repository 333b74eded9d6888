// --in-place: the new version is written beside the file and renamed over
// it, so that the path holds the old file or the new one, whole, whatever
// happens; its permissions and owner stay; a batch stops at its first
// failure and says what it had done.

#include <gtest/gtest.h>

#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <sched.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "GainSupport.h"
#include "TestSupport.h"

namespace fs = std::filesystem;

namespace {

// Uses lstat, so a symbolic link is reported as the link itself rather than its target; a failed
// call records a test failure and returns a zeroed struct.
struct stat Stat(const std::string& path)
{
    struct stat st {};
    EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
    return st;
}

// Sorted so the result can be compared with a fixed list whatever order the directory yields; the
// tests use it to show that nothing but the expected files remains in the folder.
std::vector<std::string> Names(const std::string& folder)
{
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(folder))
        names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

TEST(InPlace, ReplacesTheFileKeepingItsModeAndOwner)
{
    TempDir dir;
    // The copy is changed in place, while the untouched source, sent through the same -3 dB change
    // to a separate output, gives the bytes the copy must end up with.
    const std::string song = CopyTo(SongPath("vbr"), dir / "song.mp3");
    const std::string expected = dir / "expected.mp3";
    ASSERT_EQ(RunCut({"--gain", "-3", SongPath("vbr"), expected}).status, 0);
    // A mode other than the usual default, so a rewrite that made a fresh file with default
    // permissions would show up as a different st_mode.
    ASSERT_EQ(::chmod(song.c_str(), 0640), 0);
    const bool root = ::geteuid() == 0;
    // Only root can give the file away, so the owner comparison proves more when run as root;
    // otherwise uid and gid are the test user's own on both sides.
    if (root) {
        ASSERT_EQ(::chown(song.c_str(), 65534, 65534), 0);
    }
    const struct stat before = Stat(song);

    const CutRun run = RunCut({"--gain", "-3", "--in-place", song});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, song + "\n");
    const struct stat after = Stat(song);
    EXPECT_EQ(after.st_mode, before.st_mode);
    EXPECT_EQ(after.st_uid, before.st_uid);
    EXPECT_EQ(after.st_gid, before.st_gid);
    EXPECT_EQ(ReadBytes(song), ReadBytes(expected));
    // Only the two files remain: whatever was written beside the song has been renamed over it,
    // not left behind.
    EXPECT_EQ(Names(dir.path()), (std::vector<std::string>{"expected.mp3", "song.mp3"}));

    // Undoing in place must give back the source byte for byte, so the change is fully reversible.
    ASSERT_EQ(RunCut({"--undo-gain", "--in-place", song}).status, 0);
    EXPECT_EQ(ReadBytes(song), ReadBytes(SongPath("vbr")));
}

TEST(InPlace, ABatchStopsAtItsFirstFailureAndSaysWhatWasDone)
{
    TempDir dir;
    const std::string a = CopyTo(SongPath("cbr128"), dir / "a.mp3");
    const std::string b = dir / "b.mp3";
    WriteBytes(b, std::string("not a song"));
    const std::string c = CopyTo(SongPath("mono"), dir / "c.mp3");
    // b is not an MP3, so the batch fails on its second file: a has already been replaced, and c
    // must not be touched.
    const CutRun run = RunCut({"--gain", "-2", "--in-place", a, b, c});
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.err.find("stopped at " + b + "; already written: " + a), std::string::npos) << run.err;
    EXPECT_EQ(run.out, a + "\n");
    EXPECT_NE(ReadBytes(a), ReadBytes(SongPath("cbr128")));
    EXPECT_EQ(ReadBytes(c), ReadBytes(SongPath("mono")));
}

TEST(InPlace, RefusesALinkAndAFileNamedTwice)
{
    TempDir dir;
    const std::string song = CopyTo(SongPath("cbr128"), dir / "song.mp3");
    const std::string link = dir / "link.mp3";
    // The link has to stay a link, so the run must refuse it rather than write through it or over
    // it.
    fs::create_symlink(song, link);
    const CutRun viaLink = RunCut({"--gain", "2", "--in-place", link});
    EXPECT_EQ(viaLink.status, 1);
    EXPECT_NE(viaLink.err.find("symbolic link"), std::string::npos) << viaLink.err;
    EXPECT_TRUE(fs::is_symlink(link));

    // Twice in one batch would change it twice.
    const CutRun twice = RunCut({"--gain", "2", "--in-place", song, dir / "./song.mp3"});
    // `dir / "./song.mp3"` spells the same file differently, so the refusal shows duplicates are
    // found by the file itself, not by the text of its path.
    EXPECT_EQ(twice.status, 1);
    EXPECT_NE(twice.err.find("twice"), std::string::npos) << twice.err;
    // Unchanged bytes show the refusal comes before any file in the batch is written.
    EXPECT_EQ(ReadBytes(song), ReadBytes(SongPath("cbr128")));
}

TEST(InPlace, NeverForACut)
{
    TempDir dir;
    const std::string song = CopyTo(SongPath("cbr128"), dir / "song.mp3");
    // An in-place run given a cut's start, end and output must fail, with the source left as it
    // was.
    const CutRun run = RunCut({"--exact", "--in-place", song, "0", "1", dir / "out.mp3"});
    EXPECT_NE(run.status, 0);
    EXPECT_EQ(ReadBytes(song), ReadBytes(SongPath("cbr128")));
}

// The moments at which an in-place change is killed, as seen from outside.
enum class Moment { Started, Writing, HalfWritten };

// Runs the real tool in a child process, kills it at the chosen moment, then checks that the path
// still holds a whole file.
class InPlaceKill : public ::testing::TestWithParam<Moment> {
protected:
    // A long song (the same few seconds over and over) and its new version.
    static void SetUpTestSuite()
    {
        // Built once and shared by the three moments; the folder lives on the heap because it has
        // to outlast each test and is freed in TearDownTestSuite.
        s_dir = new TempDir;
        const auto piece = ReadBytes(SongPath("cbr128"));
        std::ofstream big(*s_dir / "big.mp3", std::ios::binary);
        // 400 copies give a file large enough that the write lasts long enough to be caught part
        // way through.
        for (int i = 0; i < 400; ++i)
            big.write(reinterpret_cast<const char*>(piece.data()), static_cast<std::streamsize>(piece.size()));
        big.close();
        // The same -3 dB change written normally; after a kill, the in-place file must equal
        // either this or big.mp3.
        const CutRun run = RunCut({"--gain", "-3", *s_dir / "big.mp3", *s_dir / "changed.mp3"});
        ASSERT_EQ(run.status, 0) << run.err;
    }
    static void TearDownTestSuite()
    {
        delete s_dir;
        s_dir = nullptr;
    }
    // The size of the unnamed file `pid` writes in `folder`.
    static std::uint64_t Writing(pid_t pid, const std::string& folder)
    {
        // Scans /proc/<pid>/fd for an open file inside `folder` whose link target is marked
        // "(deleted)", which is how Linux shows a file with no name; stat on the fd entry follows
        // it to give the current size. Returns 0 if there is none, or if the process or its fd
        // folder is gone, since errors are caught in `ec` rather than thrown.
        std::uint64_t size = 0;
        std::error_code ec;
        for (const auto& e : fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd", ec)) {
            const std::string target = fs::read_symlink(e.path(), ec).string();
            struct stat st {};
            if (!ec && target.rfind(folder + "/", 0) == 0 && target.find("(deleted)") != std::string::npos &&
                ::stat(e.path().c_str(), &st) == 0)
                size = std::max(size, static_cast<std::uint64_t>(st.st_size));
        }
        return size;
    }
    static TempDir* s_dir;
};
TempDir* InPlaceKill::s_dir = nullptr;

TEST_P(InPlaceKill, LeavesTheOldFileOrTheNewOneWhole)
{
    TempDir dir;
    const std::string song = CopyTo(*s_dir / "big.mp3", dir / "song.mp3");
    const std::uint64_t size = fs::file_size(song);
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    // The child sends its output to /dev/null and execs the tool directly, so the parent holds the
    // pid it must watch and kill; _exit(127) is reached only if exec fails.
    if (pid == 0) {
        const int null = ::open("/dev/null", O_WRONLY);
        ::dup2(null, 1);
        ::dup2(null, 2);
        ::execl(ORVIKTA_CUT, ORVIKTA_CUT, "--gain", "-3", "--in-place", song.c_str(), static_cast<char*>(nullptr));
        ::_exit(127);
    }
    bool killed = false;
    int status = 0;
    for (;;) {
        // Started kills at once, Writing once the unnamed file holds any bytes, and HalfWritten
        // once it holds half the source's size.
        const bool reached = GetParam() == Moment::Started ||
                             (GetParam() == Moment::Writing && Writing(pid, dir.path()) > 0) ||
                             (GetParam() == Moment::HalfWritten && Writing(pid, dir.path()) >= size / 2);
        if (reached && !killed) {
            ::kill(pid, SIGKILL);
            killed = true;
        }
        // Before the kill, WNOHANG returns 0 while the child is still running; after it, the call
        // blocks until the child is reaped. A child that finishes before its moment ends the loop
        // without being killed.
        const pid_t done = ::waitpid(pid, &status, killed ? 0 : WNOHANG);
        if (done == pid)
            break;
        ASSERT_EQ(done, 0);
        ::sched_yield();
    }
    // A run that finished first is recorded, not failed, because it still has to satisfy the same
    // checks.
    RecordProperty("killed", killed && WIFSIGNALED(status) ? "yes" : "no, it finished first");
    const auto now = ReadBytes(song);
    EXPECT_TRUE(now == ReadBytes(*s_dir / "big.mp3") || now == ReadBytes(*s_dir / "changed.mp3"))
        << "the file is neither the old one nor the new one";
    // Nothing beside it but, after a kill at the very end, a whole new copy.
    for (const std::string& name : Names(dir.path())) {
        if (name != "song.mp3") {
            EXPECT_EQ(ReadBytes(dir / name), ReadBytes(*s_dir / "changed.mp3")) << name;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Moments, InPlaceKill, ::testing::Values(Moment::Started, Moment::Writing, Moment::HalfWritten),
                         [](const auto& param) {
                             switch (param.param) {
                             case Moment::Started: return std::string("Started");
                             case Moment::Writing: return std::string("Writing");
                             case Moment::HalfWritten: return std::string("HalfWritten");
                             }
                             return std::string("?");
                         });

}  // namespace
