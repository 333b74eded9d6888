/*
 * Tests the orvikta-cut program by running it as a child process and checking its exit status,
 * standard output, standard error and the files it writes. The suite makes one shared folder once,
 * holding a 10-second 128 kbit/s song and a copy prefixed by a 300 KiB ID3v2 tag. Each test gets
 * its own output folder, which SetUp also makes the program's TMPDIR, so tests can count what is
 * left there. Cut builds and runs one command line, and Info parses the --info report.
 * CutIntoClosedPipe forks and execs directly, so standard output can be a pipe whose reader is
 * already gone.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <map>
#include <sstream>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include "TestSupport.h"

namespace fs = std::filesystem;

namespace {

// Exit status of one run plus everything it printed on standard output and standard error.
struct CutRun {
    int status;
    std::string out, err;
};

// Quotes the program path and each argument and joins them into one shell command. A non-empty cwd
// prefixes "cd DIR &&" so that relative names in args resolve there; an empty cwd runs in the
// test's own directory.
CutRun Cut(const std::vector<std::string>& args, const std::string& cwd = "")
{
    std::string cmd = cwd.empty() ? "" : "cd " + ShellQuote(cwd) + " && ";
    cmd += ShellQuote(ORVIKTA_CUT);
    for (const auto& a : args)
        cmd += " " + ShellQuote(a);
    CutRun r;
    r.status = RunCommand(cmd, &r.out, &r.err);
    return r;
}

// Splits the --info output on whitespace into key=value tokens, e.g. "length_ms=10000
// audio_start=0" gives {length_ms:10000, audio_start:0}. Tokens without '=' are skipped, and a
// non-numeric value makes stoull throw. A failed run is recorded by EXPECT_EQ, but parsing still
// goes on.
std::map<std::string, std::uint64_t> Info(const std::string& path)
{
    const CutRun r = Cut({"--info", path});
    EXPECT_EQ(r.status, 0) << r.err;
    std::map<std::string, std::uint64_t> kv;
    std::istringstream in(r.out);
    std::string pair;
    while (in >> pair) {
        const auto eq = pair.find('=');
        if (eq != std::string::npos)
            kv[pair.substr(0, eq)] = std::stoull(pair.substr(eq + 1));
    }
    return kv;
}

// One 10-second song for the whole suite, plus a copy behind 300 KB of cover art.
class CutCommandTest : public ::testing::Test {
protected:
    // Runs once for the suite. tagged.mp3 is the 300*1024-byte tag followed by song.mp3 byte for
    // byte, so its audio starts at 307200 and its audio bytes match the plain song.
    static void SetUpTestSuite()
    {
        s_dir = new TempDir;
        ToneParams tone;
        tone.durationMs = 10000;
        MakeToneMp3(*s_dir / "song.mp3", tone, {"-b", "128"});
        auto tagged = MakeId3v2Tag(300 * 1024);
        const auto audio = ReadBytes(*s_dir / "song.mp3");
        tagged.insert(tagged.end(), audio.begin(), audio.end());
        WriteBytes(*s_dir / "tagged.mp3", tagged);
    }
    // The TempDir is deleted here, which presumably removes the shared files.
    static void TearDownTestSuite()
    {
        delete s_dir;
        s_dir = nullptr;
    }
    // Saves TMPDIR before overriding it, so TearDown can put back the exact earlier state.
    void SetUp() override
    {
        // Temporary copies go to a folder of this test's own.
        if (const char* old = std::getenv("TMPDIR"))
            m_oldTmpDir = old;
        ::setenv("TMPDIR", m_out.path().c_str(), 1);
    }
    // Restores TMPDIR, or unsets it if it was unset before, so later tests never point at this
    // test's removed folder.
    void TearDown() override
    {
        if (m_oldTmpDir)
            ::setenv("TMPDIR", m_oldTmpDir->c_str(), 1);
        else
            ::unsetenv("TMPDIR");
    }
    std::string Song() const { return *s_dir / "song.mp3"; }

    // Shared by every test. It is created in SetUpTestSuite, and later tests add quiet.mp3 to it.
    static TempDir* s_dir;
    // Constructed fresh with each test fixture; it holds cuts, scratch inputs and the program's
    // temporaries.
    TempDir m_out;
    // Empty when TMPDIR was not set before the test.
    std::optional<std::string> m_oldTmpDir;
};
TempDir* CutCommandTest::s_dir = nullptr;

TEST_F(CutCommandTest, InfoReportsLengthSizeTagAndRate)
{
    const auto plain = Info(Song());
    EXPECT_NEAR(double(plain.at("length_ms")), 10000.0, 27.0) << "within one frame of the PCM written";
    EXPECT_EQ(plain.at("bytes"), fs::file_size(Song()));
    EXPECT_EQ(plain.at("audio_start"), 0u);
    // rate is whole bytes per millisecond after integer division, e.g. 160000 bytes over 10000 ms
    // gives 16.
    EXPECT_EQ(plain.at("rate"), plain.at("bytes") / plain.at("length_ms"));

    const auto tagged = Info(*s_dir / "tagged.mp3");
    EXPECT_EQ(tagged.at("length_ms"), plain.at("length_ms")) << "the tag is not audio";
    // The reported audio start is exactly the tag length written in SetUpTestSuite.
    EXPECT_EQ(tagged.at("audio_start"), 300u * 1024u);
    EXPECT_EQ(tagged.at("rate"), plain.at("rate"));
}

TEST_F(CutCommandTest, CutsTheProportionalRange)
{
    // start and end are the strings as typed; startS and endS are the whole seconds the program is
    // expected to read from them.
    struct {
        const char* file;
        const char* start;
        const char* end;
        std::uint32_t startS, endS;
    } const table[] = {
        {"song.mp3", "2", "5", 2, 5},
        {"song.mp3", " +0", "9abc", 0, 9},  // read as the window reads its boxes
        {"tagged.mp3", "3", "4", 3, 4},
    };
    // Numbers the outputs so that each row writes a new file and never meets the "file exists"
    // refusal.
    int n = 0;
    for (const auto& row : table) {
        const std::string input = *s_dir / row.file;
        const auto info = Info(input);
        const std::string out = m_out / ("cut" + std::to_string(n++) + ".mp3");
        const CutRun r = Cut({"--proportional", input, row.start, row.end, out});
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out, out + "\n");
        EXPECT_TRUE(r.err.empty()) << r.err;
        const std::uint64_t rate = info.at("rate");
        // The proportional cut must be a raw byte slice. With a rate of 16, tagged.mp3 at 3..4 s
        // starts at 307200 + 3*1000*16 = 355200 and is (4-3)*1000*16 = 16000 bytes long.
        EXPECT_EQ(ReadBytes(out), Slice(ReadBytes(input), info.at("audio_start") + row.startS * 1000 * rate,
                                        (row.endS - row.startS) * 1000 * rate))
            << row.file << " " << row.start << ".." << row.end;
    }
}

TEST_F(CutCommandTest, PlainModeSavesTheExactCutOfTheWholeSeconds)
{
    struct {
        const char* file;
        const char* start;
        const char* end;
    } const table[] = {
        {"song.mp3", "2", "5"},
        {"tagged.mp3", " +0", "9abc"},  // read as the window reads its boxes
    };
    int n = 0;
    for (const auto& row : table) {
        const std::string input = *s_dir / row.file;
        const std::string plain = m_out / ("plain" + std::to_string(n) + ".mp3");
        // n is incremented only here, so the plain and exact outputs of one row share an index.
        const std::string exact = m_out / ("exact" + std::to_string(n++) + ".mp3");
        const CutRun r = Cut({input, row.start, row.end, plain});
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out, plain + "\n");
        // atoi reads " +0" as 0 and "9abc" as 9, giving the clean seconds that the --exact run is
        // given.
        const std::string from = std::to_string(std::atoi(row.start)), to = std::to_string(std::atoi(row.end));
        ASSERT_EQ(Cut({"--exact", input, from, to, exact}).status, 0);
        EXPECT_EQ(ReadBytes(plain), ReadBytes(exact)) << row.file;
    }
    // TMPDIR is this folder: nothing but the cuts is left in it.
    EXPECT_EQ(std::distance(fs::directory_iterator(m_out.path()), fs::directory_iterator()), 2 * n);
}

// The exact cut's options shape the plain cut too: it is then the --exact
// cut of the boxes' whole seconds, named as the plain cut names its output.
TEST_F(CutCommandTest, PlainCutTakesTheExactCutsOptions)
{
    // 2 s of silence, 2.5 s of tone, 1.5 s of silence.
    ToneParams tone;
    // Six seconds of tone; the loop below zeroes everything outside 2000..4499 ms.
    tone.durationMs = 6000;
    std::vector<std::int16_t> pcm = MakeTonePcm(tone);
    for (std::size_t i = 0; i < pcm.size(); ++i) {
        // Samples are treated as interleaved stereo at 44100 Hz, matching the MakeMp3 call. For
        // example, i = 176400 is frame 88200, which is 2000 ms, the first sample kept.
        const std::size_t ms = i / 2 * 1000 / 44100;
        if (ms < 2000 || ms >= 4500)
            pcm[i] = 0;
    }
    const std::string quiet = *s_dir / "quiet.mp3";
    // Built once in the shared folder and reused by later runs of the test.
    if (!fs::exists(quiet))
        MakeMp3(quiet, pcm, 44100, 2, {"-b", "128"});
    const std::vector<std::vector<std::string>> table = {
        {"--trim-silence"},
        {"--trim-silence", "--threshold", "-50", "--fade-out", "0.5"},
        {"--gain", "-3"},
        {"--normalize", "--fade-in", "1"},
        {"--verify"},
    };
    int n = 0;
    for (const auto& options : table) {
        SCOPED_TRACE(options[0] + " (row " + std::to_string(n) + ")");
        // The uppercase "Plain…MP3" is asked for, but the program is expected to report and write
        // the lowercase "plain…mp3" shown in named.
        const std::string plain = m_out / ("Plain" + std::to_string(n) + ".MP3");
        const std::string exact = m_out / ("exact" + std::to_string(n++) + ".mp3");
        std::vector<std::string> args = options;
        // The plain call passes " 1" with a leading blank, while the --exact call below passes
        // "1"; both must give the same bytes.
        args.insert(args.end(), {quiet, " 1", "6", plain});
        const CutRun r = Cut(args);
        ASSERT_EQ(r.status, 0) << r.err;
        // n was already incremented while building exact, hence n - 1.
        const std::string named = m_out / ("plain" + std::to_string(n - 1) + ".mp3");
        EXPECT_EQ(r.out, named + "\n");
        args = options;
        args.insert(args.begin(), "--exact");
        args.insert(args.end(), {quiet, "1", "6", exact});
        ASSERT_EQ(Cut(args).status, 0);
        EXPECT_EQ(ReadBytes(named), ReadBytes(exact));
    }
    // A trimmed cut is shorter than the boxes' range: the silence went.
    EXPECT_LT(fs::file_size(m_out / "plain0.mp3"), fs::file_size(m_out / "plain2.mp3") * 3 / 4);
    // A cut the exact cut cannot make is refused, not saved proportionally.
    const CutRun past = Cut({"--gain", "3", quiet, "1", "60", m_out / "past.mp3"});
    EXPECT_EQ(past.status, 1);
    EXPECT_FALSE(fs::exists(m_out / "past.mp3"));
}

TEST_F(CutCommandTest, RefusalsPrintTheSaveMessageAndWriteNothing)
{
    // This four-byte file must still be four bytes at the end; no refusal may overwrite it.
    WriteBytes(m_out / "taken.mp3", std::string("mine"));
    // 5000 identical bytes serve as an input that carries no audio.
    WriteBytes(m_out / "noise.mp3", std::string(5000, '\x5a'));
    const std::string exists = "文件已经存在，请重新指定。\n";
    struct {
        const char* what;
        std::string input, start, end, output;
        std::string err;
    } const table[] = {
        {"no end", Song(), "3", "0", m_out / "a.mp3", "无法保存新的MP3文件，可能没有截取成功！\n"},
        {"end not after start", Song(), "5", "5", m_out / "a.mp3", "无法保存新的MP3文件，结束秒数大于起始秒数！\n"},
        {"end past the song", Song(), "1", "11", m_out / "a.mp3", "无法保存新的MP3文件，结束秒数超出总秒数！\n"},
        {"typed -3", Song(), "1", "-3", m_out / "a.mp3", "无法保存新的MP3文件，结束秒数超出总秒数！\n"},
        {"output exists", Song(), "1", "2", m_out / "taken.mp3", exists},
        {"normalised output exists", Song(), "1", "2", m_out / "TAKEN", exists},
        {"input holds no audio", m_out / "noise.mp3", "1", "2", m_out / "a.mp3",
         "无法保存新的MP3文件，结束秒数超出总秒数！\n"},
        {"input missing", m_out / "gone.mp3", "1", "2", m_out / "a.mp3",
         "orvikta-cut: " + (m_out / "gone.mp3") + ": cannot be opened: No such file or directory\n"},
        {"input a folder", m_out.path(), "1", "2", m_out / "a.mp3",
         "orvikta-cut: " + m_out.path() + ": cannot be opened: not a regular file\n"},
        {"output folder missing", Song(), "1", "2", m_out / "no/dir/a.mp3",
         "打开文件 " + (m_out / "no/dir/a.mp3") + " 失败，请重新保存。\n"},
    };
    for (const auto& row : table) {
        // Each refusal is checked in both plain and proportional modes, with the same message,
        // status 1 and empty standard output.
        for (const bool proportional : {false, true}) {
            std::vector<std::string> args = {row.input, row.start, row.end, row.output};
            if (proportional)
                args.insert(args.begin(), "--proportional");
            const CutRun r = Cut(args);
            EXPECT_EQ(r.status, 1) << row.what << (proportional ? " (proportional)" : "");
            EXPECT_EQ(r.err, row.err) << row.what << (proportional ? " (proportional)" : "");
            EXPECT_TRUE(r.out.empty()) << row.what;
        }
    }
    // a.mp3 was the target of most rows; none of them may leave it behind.
    EXPECT_FALSE(fs::exists(m_out / "a.mp3"));
    EXPECT_EQ(ReadBytes(m_out / "taken.mp3").size(), 4u);
}

TEST_F(CutCommandTest, PathsWithChineseBlanksQuotesAndLeadingDashes)
{
    // A leading dash, CJK characters, a blank and both quote kinds, to test argument parsing and
    // quoting together.
    const std::string name = "-歌曲 \"一\" 'two'.mp3";
    // The copy's name begins with a dash; the first table row shows it is still accepted as INPUT.
    fs::copy_file(Song(), m_out / name);
    // Named like an option: only "--" makes it a name.
    fs::copy_file(Song(), m_out / "--verify");
    // saved is the name the program must print and create. Plain and proportional cuts lowercase
    // the name and add ".mp3" when it is missing, while --exact keeps the output name as given.
    struct {
        std::vector<std::string> args;
        std::string saved;
    } const table[] = {
        {{name, "1", "2", "-输出 A.MP3"}, "-输出 a.mp3"},
        {{"--", name, "1", "2", "-剪 'B'"}, "-剪 'b'.mp3"},
        {{"--exact", name, "1", "2", "-剪 C.mp3"}, "-剪 C.mp3"},
        {{"--exact", "--", "--verify", "1", "2", "--exact"}, "--exact"},
        {{"--proportional", "--", "--verify", "1", "2", "--info"}, "--info.mp3"},
    };
    for (const auto& row : table) {
        // Runs inside m_out, so every name in args is relative to it.
        const CutRun r = Cut(row.args, m_out.path());
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out, row.saved + "\n");
        EXPECT_TRUE(fs::exists(m_out / row.saved)) << row.saved;
    }
    // --info also takes "--" before a dash-led name.
    EXPECT_EQ(Cut({"--info", "--", name}, m_out.path()).status, 0);
}

TEST_F(CutCommandTest, WrongCallsHelpAndVersion)
{
    for (const auto& args : std::vector<std::vector<std::string>>{
             {}, {Song()}, {Song(), "1", "2"}, {Song(), "1", "2", "o.mp3", "x"}, {"--info"},
             {"--info", Song(), "x"}, {"--frobnicate"}, {Song(), "1", "2", ""},
             {"--proportional", Song(), "1", "2"}, {Song(), "--proportional", "1", "2", "o.mp3"},
             {"--exact", "--info", Song()}, {"--exact", "--verfy", Song(), "1", "2"}, {"--help", "--verbose"},
             {"--info", "--"}, {"--exact", "--fade-in"}}) {
        // Every misuse (a wrong count, an unknown or misplaced option, an empty output name, or an
        // option missing its value) must exit 2 and print the usage on standard error.
        const CutRun r = Cut(args);
        EXPECT_EQ(r.status, 2) << args.size();
        EXPECT_NE(r.err.find("usage: orvikta-cut"), std::string::npos);
    }
    const CutRun help = Cut({"--help"});
    EXPECT_EQ(help.status, 0);
    EXPECT_NE(help.out.find("usage: orvikta-cut [options of --exact] INPUT START END OUTPUT\n"), std::string::npos);
    EXPECT_NE(help.out.find("orvikta-cut --proportional INPUT START END OUTPUT"), std::string::npos);
    // Beside an option, its help starts at column 16; a line past 80
    // columns wraps badly on a terminal.
    std::istringstream lines(help.out);
    // Checks every line of the help text against the 80-column limit.
    for (std::string line; std::getline(lines, line);)
        EXPECT_LE(line.size(), 80u) << line;
    const CutRun version = Cut({"--version"});
    EXPECT_EQ(version.status, 0);
    EXPECT_EQ(version.out, std::string("orvikta-cut ") + ORVIKTA_VERSION + "\n");

    // A file that cannot be opened is a run failure (1), not a usage error (2).
    const CutRun unopenable = Cut({"--info", m_out / "missing.mp3"});
    EXPECT_EQ(unopenable.status, 1);
    EXPECT_FALSE(unopenable.err.empty());
}

// An option of one mode given to another is named, not ignored: a cut the
// user asked to verify in full must not be checked less without a word.
TEST_F(CutCommandTest, OptionOfAnotherModeIsNamed)
{
    const std::string out = m_out / "o.mp3";
    struct {
        std::vector<std::string> args;
        std::string err;
    } const table[] = {
        {{"--proportional", "--verify", Song(), "1", "2", out},
         "orvikta-cut: --verify works only with INPUT START END OUTPUT, --exact\n"},
        {{"--proportional", "--fade-out", "1", Song(), "1", "2", out},
         "orvikta-cut: --fade-out works only with INPUT START END OUTPUT, --exact\n"},
        {{"--gain", "3", "--in-place", "--fade-in", "1", Song()},
         "orvikta-cut: --fade-in works only with INPUT START END OUTPUT, --exact\n"},
        {{"--threshold", "-40", Song(), "1", "2", out},
         "orvikta-cut: --threshold works with a cut only together with --trim-silence\n"},
        {{"--exact", "--threshold", "auto", Song(), "1", "2", out},
         "orvikta-cut: --threshold works with a cut only together with --trim-silence\n"},
        {{"--exact", "--name", "{n}", Song(), "1", "2", out}, "orvikta-cut: --name works only with --cue\n"},
        {{"--split-at", "1", "--source", Song(), Song(), m_out.path()}, "orvikta-cut: --source works only with --cue\n"},
    };
    // Each row must be rejected with status 2 and its exact message, printing nothing on standard
    // output.
    for (const auto& row : table) {
        const CutRun r = Cut(row.args);
        EXPECT_EQ(r.status, 2) << row.args[0];
        EXPECT_EQ(r.err, row.err);
        EXPECT_TRUE(r.out.empty()) << r.out;
    }
    // The folder is also TMPDIR, so an empty folder means no output and no temporaries were made.
    EXPECT_EQ(std::distance(fs::directory_iterator(m_out.path()), fs::directory_iterator()), 0);
}

// A tag frame too large to carry is left out of an exact cut, which still
// succeeds and says so on standard error.
TEST_F(CutCommandTest, ExactCutWarnsOfATagFrameLeftOut)
{
    // 17 << 20 is 17825792 bytes, which the warning must report as 17.0 MiB.
    auto bytes = MakeId3v2Tag(17u << 20);
    const auto audio = ReadBytes(Song());
    bytes.insert(bytes.end(), audio.begin(), audio.end());
    const std::string source = m_out / "big-cover.mp3";
    WriteBytes(source, bytes);
    const std::string out = m_out / "cut.mp3";
    const CutRun r = Cut({"--exact", source, "1", "2", out});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, out + "\n");
    // rfind with position 0 returns 0 only when standard error starts with this prefix.
    EXPECT_EQ(r.err.rfind("orvikta-cut: warning: left out the ID3v2 frame APIC (17.0 MiB): ", 0), 0u) << r.err;
    // An output under 1 MiB shows that the 17 MiB frame was not copied.
    EXPECT_LT(fs::file_size(out), 1u << 20);
}

// Runs the program with standard output on a pipe whose reader is gone, and
// SIGPIPE at its default (deadly) action: the exit code (128 + signal when
// killed) and what it printed on standard error.
CutRun CutIntoClosedPipe(const std::vector<std::string>& args, const std::string& errPath)
{
    // The read end is closed before the fork, so every write to ends[1] meets a pipe with no
    // reader.
    int ends[2];
    // Returns -1, a status the program itself never gives.
    if (::pipe(ends) != 0)
        return {-1, "", "pipe failed"};
    ::close(ends[0]);
    // The child resets SIGPIPE because a signal disposition set to ignore in the parent would be
    // inherited across exec.
    const pid_t child = ::fork();
    if (child == 0) {
        ::signal(SIGPIPE, SIG_DFL);
        // Standard error goes to a file, truncated first, so the parent can read it after the
        // child ends.
        const int err = ::open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        ::dup2(ends[1], 1);
        ::dup2(err, 2);
        // argv[0] is the program path, followed by args and the terminating null pointer; 127
        // marks a failed execv.
        std::vector<char*> argv{const_cast<char*>(ORVIKTA_CUT)};
        for (const auto& a : args)
            argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        ::execv(ORVIKTA_CUT, argv.data());
        ::_exit(127);
    }
    ::close(ends[1]);
    int status = 0;
    ::waitpid(child, &status, 0);
    CutRun r;
    // A child killed by a signal is reported as 128 plus the signal number, so death by SIGPIPE
    // reads as 141.
    r.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    const auto err = ReadBytes(errPath);
    r.err.assign(err.begin(), err.end());
    return r;
}

// What goes to standard output must arrive: a full disk or a closed pipe
// there is a failure, said on standard error, as the system's own tools say it.
TEST_F(CutCommandTest, LostStandardOutputIsAWriteError)
{
    // Each call twice, so a saving call names a new output each time.
    int n = 0;
    // Arguments are produced on demand, and n is captured by reference, so each saving call names
    // a fresh output.
    const std::vector<std::function<std::vector<std::string>()>> calls = {
        [] { return std::vector<std::string>{"--version"}; },
        [this] { return std::vector<std::string>{"--info", Song()}; },
        [&] { return std::vector<std::string>{Song(), "1", "2", m_out / ("o" + std::to_string(n++) + ".mp3")}; },
        [&] {
            return std::vector<std::string>{"--exact", Song(), "1", "2", m_out / ("o" + std::to_string(n++) + ".mp3")};
        },
    };
    for (const auto& call : calls) {
        auto args = call();
        std::string cmd = ShellQuote(ORVIKTA_CUT);
        for (const auto& a : args)
            cmd += " " + ShellQuote(a);
        CutRun full;
        // Writing to /dev/full fails with ENOSPC; standard output is not captured because nothing
        // can reach it.
        full.status = RunCommand(cmd + " >/dev/full", nullptr, &full.err);
        EXPECT_EQ(full.status, 1) << cmd;
        EXPECT_EQ(full.err, "orvikta-cut: write error: No space left on device\n") << cmd;

        // Called again for new arguments, so the second saving run is not refused because the
        // first run's output exists.
        args = call();
        const CutRun piped = CutIntoClosedPipe(args, m_out / "err.txt");
        // The program must notice the failed write and exit 1 rather than be killed.
        EXPECT_EQ(piped.status, 1) << args[0] << " (141 is death by SIGPIPE)";
        EXPECT_EQ(piped.err, "orvikta-cut: write error: Broken pipe\n") << args[0];
    }
}

}  // namespace
