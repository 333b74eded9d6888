/*
 * Tests the segment save: the proportional cut's byte arithmetic, output name normalisation,
 * refusals that must write nothing, temporary copies and their cleanup, sources past 4 GiB or
 * larger than the memory allowed, and reading through an already opened descriptor. Most tests
 * write pattern bytes as the source, set the globals the dialog would set, and call SaveSegment
 * through the fixture's Save, whose output-path callback counts how often it is asked. The fixture
 * points TMPDIR at a folder of its own inside its TempDir, so TempCopies can show whether a copy
 * was left behind, and restores the caller's TMPDIR afterward.
 */
#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fcntl.h>
#include <fstream>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <sys/stat.h>

#include "dialog/ClipCommands.h"
#include "dialog/ClipState.h"
#include "dialog/resource.h"
#include "FakeDialog.h"
#include "platform/NewFileTesting.h"
#include "save/SegmentWriter.h"
#include "TestSupport.h"

using namespace platform;
using namespace dialog;
using namespace save;

namespace fs = std::filesystem;

namespace {

// Bytes whose value depends on their offset, so a cut from the wrong place
// cannot match by accident.
std::vector<unsigned char> PatternBytes(std::size_t n, std::size_t salt = 0)
{
    std::vector<unsigned char> v(n);
    for (std::size_t i = 0; i < n; ++i)
        v[i] = static_cast<unsigned char>((i * 31 + (i >> 8) * 7 + (i >> 16) + salt) & 0xFF);
    return v;
}

class SegmentWriterTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // TMPDIR is remembered before Reset overwrites it; an unset variable is kept as empty, and
        // TearDown then unsets it again.
        m_oldTmpDir = std::getenv("TMPDIR") ? std::getenv("TMPDIR") : "";
        Reset();
    }
    void Reset()
    {
        // create_directory returns without error when the folder already exists, so Reset can run
        // again between table rows.
        fs::create_directory(m_tmp);
        ::setenv("TMPDIR", m_tmp.c_str(), 1);
        g_strFilePath.clear();
        g_dwStartMs = g_dwEndMs = g_dwTotalMs = 0;
    }
    void TearDown() override
    {
        // Turns the forced named temporary copy off, so a test that switched it on cannot carry it
        // into the next test.
        SimulateNewFileFallback(false, false);
        if (m_oldTmpDir.empty())
            ::unsetenv("TMPDIR");
        else
            ::setenv("TMPDIR", m_oldTmpDir.c_str(), 1);
    }

    // A source of `bytes` pattern bytes playing for `totalMs`, opened as the
    // dialog would have opened it.
    std::vector<unsigned char> OpenSource(std::size_t bytes, std::uint32_t totalMs, const std::string& name = "song.mp3")
    {
        auto data = PatternBytes(bytes);
        // The save request is built from these globals, and the returned bytes let a test compare
        // the cut with Slice.
        g_strFilePath = m_dir / name;
        WriteBytes(g_strFilePath, data);
        g_dwTotalMs = totalMs;
        return data;
    }

    // The proportional cut, as `orvikta-cut --proportional` asks for it; the
    // sources here are pattern bytes, not MP3s.
    SaveResult Save(std::uint32_t start, std::uint32_t end, std::optional<std::string> answer)
    {
        SaveRequest r;
        r.method = SaveMethod::Proportional;
        r.sourcePath = g_strFilePath;
        r.startMs = start;
        r.endMs = end;
        r.totalMs = g_dwTotalMs;
        // The callback holds its own copy of answer and counts each call in m_asked, so a test can
        // tell whether the save reached the Save As step.
        r.chooseOutputPath = [this, answer] {
            ++m_asked;
            return answer;
        };
        return SaveSegment(r);
    }

    std::vector<fs::path> TempCopies() const
    {
        std::vector<fs::path> found;
        // Lists everything directly inside the temporary folder without recursing; any entry at
        // all counts as a leftover.
        for (const auto& e : fs::directory_iterator(m_tmp))
            found.push_back(e.path());
        return found;
    }

    TempDir m_dir;
    // Declared after m_dir, so it is initialised from the TempDir that is already built.
    std::string m_tmp = m_dir / "tmp";
    std::string m_oldTmpDir;
    int m_asked = 0;
};

// The dialog's save tries the exact cut first; pattern bytes are no MP3, so
// these saves fall back to the proportional cut, as any file the exact cut
// cannot take does.
TEST_F(SegmentWriterTest, WorkedExampleThroughTheDialog)
{
    // 4,000,000 bytes over 240,000 ms is 16.67 bytes per ms, truncated to 16; the range 10–20 s
    // then maps to offset 160,000 and a count of 160,000.
    const auto source = OpenSource(4000000, 240000);
    FakeDialog dlg;
    CClipCommands clip(dlg, SaveFromDialog);
    TypeRange(dlg, clip, "10", "20");
    dlg.saveAsAnswer = m_dir / "clip.mp3";
    clip.OnSave();

    ASSERT_EQ(dlg.messages.size(), 1u);
    EXPECT_EQ(dlg.messages[0].icon, MessageIcon::Information);
    EXPECT_EQ(dlg.messages[0].text, "恭喜你！新MP3文件成功生成！快去听听去吧！\r\n文件保存在：\r\n" + (m_dir / "clip.mp3") +
                                        "\r\nBrellum,有你更精彩！Brellum官方网站：www.brellum.example");
    // 16 bytes per ms: 160,000 bytes from offset 160,000.
    EXPECT_EQ(ReadBytes(m_dir / "clip.mp3"), Slice(source, 160000, 160000));
    EXPECT_EQ(ReadBytes(g_strFilePath), source) << "the source is never changed";
    EXPECT_TRUE(TempCopies().empty()) << "the temporary copy is removed";
}

// The boxes show 12 and 20; the save takes the marks behind them, the range
// the preview plays. Typed over, the boxes' whole seconds are saved.
TEST_F(SegmentWriterTest, MarkedRangeIsSavedToTheMillisecondUntilTyped)
{
    // At 10 bytes per ms, marks at 12,999 and 20,500 ms give a slice of 75,010 bytes starting at
    // offset 129,990, although the boxes show only 12 and 20.
    const auto source = OpenSource(2400000, 240000);  // 10 bytes per ms
    FakeDialog dlg;
    CClipCommands clip(dlg, SaveFromDialog);
    dlg.position = 12999;
    clip.OnSetStart();
    dlg.position = 20500;
    clip.OnSetEnd();
    EXPECT_EQ(dlg.text[IDC_EDIT_START], "12");
    EXPECT_EQ(dlg.text[IDC_EDIT_END], "20");
    dlg.saveAsAnswer = m_dir / "c.mp3";
    clip.OnSave();
    EXPECT_EQ(g_dwStartMs, 12999u);
    EXPECT_EQ(g_dwEndMs, 20500u);
    EXPECT_EQ(ReadBytes(m_dir / "c.mp3"), Slice(source, 129990, 75010));

    // Once typed entry is on and the end box is edited, the boxes' values of 12 and 21 s are saved
    // instead: 90,000 bytes from offset 120,000.
    dlg.checkBox = true;
    clip.OnManualToggle();
    dlg.text[IDC_EDIT_END] = "21";
    clip.OnRangeTyped(IDC_EDIT_END);
    dlg.saveAsAnswer = m_dir / "typed.mp3";
    clip.OnSave();
    EXPECT_EQ(g_dwStartMs, 12000u);
    EXPECT_EQ(g_dwEndMs, 21000u);
    EXPECT_EQ(ReadBytes(m_dir / "typed.mp3"), Slice(source, 120000, 90000));
}

TEST_F(SegmentWriterTest, TypedRangeIsSavedInButtonModeToo)
{
    // The save reads the boxes whatever the manual-entry flag says.
    const auto source = OpenSource(240000, 24000);
    FakeDialog dlg;
    CClipCommands clip(dlg, SaveFromDialog);
    // The leading space in the start box still reads as 1 s; 1–3 s at 10 bytes per ms is 20,000
    // bytes from offset 10,000.
    TypeRange(dlg, clip, " 1", "3");
    dlg.checkBox = false;
    dlg.saveAsAnswer = m_dir / "t.mp3";
    clip.OnSave();
    EXPECT_EQ(ReadBytes(m_dir / "t.mp3"), Slice(source, 10000, 20000));
}

TEST(NormaliseOutputPath, LowerCasesTheNameAndAddsTheExtension)
{
    struct {
        const char* chosen;
        const char* out;
    } const table[] = {
        {"/d/Ring.MP3", "/d/ring.mp3"},  // the Save As dialog added "MP3" to "Ring"
        {"/d/clip.mp3", "/d/clip.mp3"},
        {"/d/clip", "/d/clip.mp3"},
        {"/d/x.wav", "/d/x.wav.mp3"},
        {"/d/Song.Mp3.bak", "/d/song.mp3.bak"},
        {"/Music/Ring.MP3", "/Music/ring.mp3"},  // folders keep their case
        {"/d/set.mp3/clip", "/d/set.mp3/clip"},  // a folder's ".mp3" counts
        {"/D.MP3/Clip", "/D.MP3/clip"},          // tested on the lower-cased whole path
        {"/d/歌曲 One's.MP3", "/d/歌曲 one's.mp3"},
        {"Relative", "relative.mp3"},
    };
    // The expected outputs lower-case only the final name, while ".mp3" anywhere in the
    // lower-cased whole path (Song.Mp3.bak, set.mp3/, D.MP3/) keeps the extension from being
    // added; a relative name gets the extension with no folder.
    for (const auto& row : table)
        EXPECT_EQ(NormaliseOutputPath(row.chosen), row.out) << row.chosen;
}

TEST_F(SegmentWriterTest, SavesUnderTheNormalisedNameInMixedCaseFolders)
{
    // Each row saves 1–2 s of a 10-byte-per-ms source, 10,000 bytes from offset 10,000, and checks
    // that it lands under the normalised name, quotes and non-ASCII characters included.
    const auto source = OpenSource(240000, 24000);
    fs::create_directory(m_dir / "Music");
    fs::create_directory(m_dir / "set.mp3");
    struct {
        std::string chosen, saved;
    } const table[] = {
        {m_dir / "Music/Ring.MP3", m_dir / "Music/ring.mp3"},
        {m_dir / "set.mp3/Clip", m_dir / "set.mp3/clip"},
        {m_dir / "歌曲 \"引号\" 'x'", m_dir / "歌曲 \"引号\" 'x'.mp3"},
    };
    for (const auto& row : table) {
        const SaveResult r = Save(1000, 2000, row.chosen);
        EXPECT_EQ(r.status, SaveStatus::Saved) << r.message;
        EXPECT_EQ(r.outPath, row.saved);
        EXPECT_EQ(ReadBytes(row.saved), Slice(source, 10000, 10000)) << row.saved;
    }
}

TEST_F(SegmentWriterTest, RefusalsWriteNothing)
{
    const auto source = OpenSource(240000, 24000);
    // Files already sit at the chosen name, at the name the save normalises x.wav to, and at the
    // lower-cased form of Ring.MP3, and a dangling link sits at dangling.mp3; each of these must
    // make the save refuse rather than overwrite or follow.
    WriteBytes(m_dir / "old.mp3", std::string("keep me"));
    WriteBytes(m_dir / "x.wav.mp3", std::string("keep me too"));
    WriteBytes(m_dir / "ring.mp3", std::string("lower-case twin"));
    fs::create_symlink(m_dir / "nowhere", m_dir / "dangling.mp3");

    const std::string exists = "文件已经存在，请重新指定。";
    // An end equal to the total of 24,000 ms counts as past it, and an end of 0 counts as no end
    // at all.
    struct {
        const char* what;
        std::uint32_t start, end;
        std::optional<std::string> chosen;
        SaveStatus status;
        std::string message;
        bool dialogShown;
    } const table[] = {
        {"no end", 1000, 0, m_dir / "a.mp3", SaveStatus::RangeRefused, "无法保存新的MP3文件，可能没有截取成功！", false},
        {"end before start", 5000, 2000, m_dir / "a.mp3", SaveStatus::RangeRefused,
         "无法保存新的MP3文件，结束秒数大于起始秒数！", false},
        {"end at total", 0, 24000, m_dir / "a.mp3", SaveStatus::RangeRefused,
         "无法保存新的MP3文件，结束秒数超出总秒数！", false},
        {"cancelled", 1000, 2000, std::nullopt, SaveStatus::Cancelled, "", true},
        {"chosen exists", 1000, 2000, m_dir / "old.mp3", SaveStatus::OutputExists, exists, true},
        {"normalised name exists", 1000, 2000, m_dir / "x.wav", SaveStatus::OutputExists, exists, true},
        {"lower-cased name exists", 1000, 2000, m_dir / "Ring.MP3", SaveStatus::OutputExists, exists, true},
        {"dangling link at the chosen path", 1000, 2000, m_dir / "dangling.mp3", SaveStatus::OutputExists, exists,
         true},
        {"output folder missing", 1000, 2000, m_dir / "no/such/dir/a.mp3", SaveStatus::OutputFailed,
         "打开文件\r\n" + (m_dir / "no/such/dir/a.mp3") + "\r\n失败，请重新保存。", true},
    };
    // Range refusals come before the output dialog, so m_asked stays 0; name refusals and a
    // missing folder come after it, so m_asked is 1. Every row carries a warning icon, including
    // the cancel row, whose message is empty.
    for (const auto& row : table) {
        m_asked = 0;
        const SaveResult r = Save(row.start, row.end, row.chosen);
        EXPECT_EQ(r.status, row.status) << row.what;
        EXPECT_EQ(r.message, row.message) << row.what;
        EXPECT_EQ(r.icon, MessageIcon::Warning) << row.what;
        EXPECT_EQ(m_asked, row.dialogShown ? 1 : 0) << row.what;
    }
    // No row created anything: neither a.mp3 nor the dangling link's target exists, and each file
    // that was already there still holds its original 7, 11 or 15 bytes.
    EXPECT_FALSE(fs::exists(m_dir / "a.mp3"));
    EXPECT_FALSE(fs::exists(m_dir / "nowhere"));
    EXPECT_EQ(ReadBytes(m_dir / "old.mp3"), std::vector<unsigned char>({'k', 'e', 'e', 'p', ' ', 'm', 'e'}));
    EXPECT_EQ(ReadBytes(m_dir / "x.wav.mp3").size(), 11u);
    EXPECT_EQ(ReadBytes(m_dir / "ring.mp3").size(), 15u);
    EXPECT_EQ(ReadBytes(g_strFilePath), source);
}

TEST_F(SegmentWriterTest, SourceThatCannotBeCopiedIsReportedNotCutEmpty)
{
    struct {
        const char* what;
        std::function<void()> arrange;
    } const table[] = {
        {"source deleted", [&] { fs::remove(g_strFilePath); }},
        {"source is a folder", [&] { fs::remove(g_strFilePath), fs::create_directory(g_strFilePath); }},
        {"temporary folder missing", [&] { ::setenv("TMPDIR", (m_dir / "gone").c_str(), 1); }},
    };
    for (const auto& row : table) {
        // Each row starts from a fresh temporary folder and a fresh source, because the previous
        // row may have deleted the source, replaced it with a folder or pointed TMPDIR elsewhere;
        // remove_all clears a file or a folder alike.
        Reset();
        fs::remove_all(m_dir / "song.mp3");
        OpenSource(240000, 24000);
        row.arrange();
        const SaveResult r = Save(1000, 2000, m_dir / "out.mp3");
        EXPECT_EQ(r.status, SaveStatus::SourceFailed) << row.what;
        EXPECT_EQ(r.message, "打开文件失败，请重新保存。") << row.what;
        EXPECT_FALSE(fs::exists(m_dir / "out.mp3")) << row.what;
    }
    // Puts TMPDIR back on m_tmp after the last row redirected it.
    Reset();
}

TEST_F(SegmentWriterTest, FullTemporaryDiskLeavesNoCopyAndNoOutput)
{
    // A file-size limit makes the copy fail part-way, as a full disk would.
    const auto source = OpenSource(1 << 20, 60000);
    struct rlimit old;
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old), 0);
    // A 300,000-byte RLIMIT_FSIZE stops the 1 MiB copy part-way; with SIGXFSZ ignored, the write
    // that crosses the limit fails with an error instead of ending the test process.
    auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit small = old;
    small.rlim_cur = 300000;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    const SaveResult r = Save(1000, 2000, m_dir / "out.mp3");
    ::setrlimit(RLIMIT_FSIZE, &old);
    // Both the limit and the handler are restored before any assertion, so an assertion that
    // returns early cannot leave them set.
    std::signal(SIGXFSZ, oldHandler);

    EXPECT_EQ(r.status, SaveStatus::SourceFailed);
    EXPECT_EQ(r.message, "打开文件失败，请重新保存。");
    EXPECT_FALSE(fs::exists(m_dir / "out.mp3"));
    EXPECT_TRUE(TempCopies().empty()) << "a partial copy is removed";
    EXPECT_EQ(ReadBytes(g_strFilePath), source);
}

TEST_F(SegmentWriterTest, RateOfZeroIsRefusedInsteadOfSavingAnEmptyFile)
{
    // 1000 bytes over 240,000 ms truncates to a rate of 0 bytes per ms, so every range would be 0
    // bytes long; the save reports EmptyCut instead of writing.
    OpenSource(1000, 240000);  // fewer bytes than milliseconds
    const SaveResult r = Save(10000, 20000, m_dir / "out.mp3");
    EXPECT_EQ(r.status, SaveStatus::EmptyCut);
    EXPECT_EQ(r.message, "无法保存新的MP3文件，可能没有截取成功！");
    EXPECT_FALSE(fs::exists(m_dir / "out.mp3"));
}

TEST(LeadingTagSize, ReadsTheHeaderOnly)
{
    using H = std::vector<unsigned char>;
    // A header is 10 bytes: three letters, version, revision, flags, then four size bytes of 7
    // bits each. 0,0,2,1 gives 2×128+1 = 257 plus the 10-byte header; flag 0x10 adds a 10-byte
    // footer, so 1,0 gives 128+20. A size byte with its high bit set, version 0xFF, lower-case
    // letters or fewer than 10 bytes all give 0.
    struct {
        const char* what;
        H header;
        std::uint32_t size;
    } const table[] = {
        {"no tag", {0xFF, 0xFB, 0x90, 0x64, 0, 0, 0, 0, 0, 0}, 0},
        {"v2.3, 257 bytes of body", {'I', 'D', '3', 3, 0, 0, 0, 0, 2, 1}, 257 + 10},
        {"largest syncsafe size", {'I', 'D', '3', 4, 0, 0, 0x7F, 0x7F, 0x7F, 0x7F}, 0x0FFFFFFF + 10},
        {"v2.4 with footer", {'I', 'D', '3', 4, 0, 0x10, 0, 0, 1, 0}, 128 + 20},
        {"size byte with the high bit", {'I', 'D', '3', 3, 0, 0, 0, 0, 0x80, 0}, 0},
        {"version 0xFF", {'I', 'D', '3', 0xFF, 0, 0, 0, 0, 1, 0}, 0},
        {"lower-case id", {'i', 'd', '3', 3, 0, 0, 0, 0, 1, 0}, 0},
        {"too short", {'I', 'D', '3', 3, 0, 0, 0, 0, 1}, 0},
    };
    for (const auto& row : table)
        EXPECT_EQ(LeadingTagSize(row.header.data(), row.header.size()), row.size) << row.what;
}

TEST_F(SegmentWriterTest, LeadingTagIsLeftOutOfTheProportion)
{
    struct {
        const char* what;
        std::uint32_t tagBytes;
        bool footer;
    } const table[] = {
        {"cover art", 300 * 1024, false},
        {"v2.4 tag with footer", 4096, true},
    };
    for (const auto& row : table) {
        // The tag is asked for at exactly tagBytes in total, which the ASSERT checks, so the
        // offset the test expects is known to the byte.
        const auto tag = MakeId3v2Tag(row.tagBytes, row.footer);
        ASSERT_EQ(tag.size(), row.tagBytes);
        auto file = tag;
        const auto audio = PatternBytes(1000000, 3);
        file.insert(file.end(), audio.begin(), audio.end());
        g_strFilePath = m_dir / "tagged.mp3";
        WriteBytes(g_strFilePath, file);
        // The rate counts audio bytes only, 1,000,000 over 100,000 ms, which is 10 per ms; 10–20 s
        // therefore starts 100,000 bytes after the tag and spans 100,000 bytes.
        g_dwTotalMs = 100000;  // 10 bytes of audio per ms
        const std::string out = m_dir / (std::string("cut-") + std::to_string(row.tagBytes) + ".mp3");
        const SaveResult r = Save(10000, 20000, out);
        ASSERT_EQ(r.status, SaveStatus::Saved) << row.what;
        EXPECT_EQ(r.offset, row.tagBytes + 100000u) << row.what;
        EXPECT_EQ(ReadBytes(out), Slice(audio, 100000, 100000)) << row.what;
    }
}

TEST_F(SegmentWriterTest, TagClaimingMoreThanTheFileLeavesNothingToCut)
{
    auto file = MakeId3v2Tag(4096);
    // The header claims 4096 bytes but the file is cut short to 2000, so no audio follows the tag
    // and nothing can be cut.
    file.resize(2000);
    g_strFilePath = m_dir / "liar.mp3";
    WriteBytes(g_strFilePath, file);
    g_dwTotalMs = 100;
    EXPECT_EQ(Save(10, 20, m_dir / "o.mp3").status, SaveStatus::EmptyCut);
    EXPECT_FALSE(fs::exists(m_dir / "o.mp3"));
}

TEST(TempCopyPath, NameRuleAndFolder)
{
    // The name must depend only on its argument: the link test below predicts the save's names by
    // feeding this function the same values.
    EXPECT_EQ(TempCopyName(12345), "1234517632469");
    EXPECT_EQ(TempCopyName(0), "000");
    EXPECT_EQ(TempCopyName(32767), "3276746816553");

    const char* old = std::getenv("TMPDIR");
    const std::string saved = old ? old : "";
    struct {
        const char* tmpdir;  // nullptr: unset
        const char* prefix;
    } const table[] = {{"/x/y", "/x/y/"}, {"/x/y/", "/x/y/"}, {"", "/tmp/"}, {nullptr, "/tmp/"}};
    // Whether or not TMPDIR ends in a slash, the path has exactly one slash before a name made
    // only of digits; an empty or unset TMPDIR falls back to /tmp.
    for (const auto& row : table) {
        if (row.tmpdir)
            ::setenv("TMPDIR", row.tmpdir, 1);
        else
            ::unsetenv("TMPDIR");
        const std::string p = BuildTempCopyPath();
        ASSERT_EQ(p.rfind(row.prefix, 0), 0u) << p;
        const std::string name = p.substr(std::string(row.prefix).size());
        EXPECT_FALSE(name.empty());
        EXPECT_EQ(name.find_first_not_of("0123456789"), std::string::npos) << p;
    }
    // TMPDIR goes back as it was, unset if it was unset.
    if (old)
        ::setenv("TMPDIR", saved.c_str(), 1);
    else
        ::unsetenv("TMPDIR");
}

TEST_F(SegmentWriterTest, LinksPlantedAtTheTemporaryNamesAreNeverFollowed)
{
    const auto source = OpenSource(240000, 24000);
    const std::string victim = m_dir / "victim";
    WriteBytes(victim, std::string("precious"));
    ::chmod(victim.c_str(), 0444);
    // The name comes from the clock: plant a link at every name the next
    // seconds can give.
    const std::time_t now = std::time(nullptr);
    // Covers one second before now and five after, seeding rand with each second, so a named copy
    // made during the save meets a link whatever second it starts in.
    for (std::time_t t = now - 1; t <= now + 5; ++t) {
        std::srand(static_cast<unsigned>(t));
        const std::string name = m_tmp + "/" + TempCopyName(std::rand() % 32768);
        // Two seconds can yield the same name, and creating a link over an existing one would
        // throw.
        if (!fs::is_symlink(name))
            fs::create_symlink(victim, name);
    }
    // Only a copy with a name can meet them: make it as where the file
    // system has no unnamed files.
    SimulateNewFileFallback(true, false);
    const SaveResult r = Save(1000, 2000, m_dir / "out.mp3");
    // Our own links in our own folder may be removed and the save goes on;
    // either way the link's target is untouched.
    ASSERT_EQ(r.status, SaveStatus::Saved) << r.message;
    EXPECT_EQ(ReadBytes(m_dir / "out.mp3"), Slice(source, 10000, 10000));
    // The victim is read-only, and both its bytes and its 0444 mode must survive: the save neither
    // wrote through a planted link nor changed permissions through one.
    EXPECT_EQ(ReadBytes(victim), std::vector<unsigned char>({'p', 'r', 'e', 'c', 'i', 'o', 'u', 's'}));
    struct stat st;
    ASSERT_EQ(::stat(victim.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0444u) << "no attribute change through a link";
}

}  // namespace

namespace {

// A sparse file of `size` bytes holding `marker` at `at`: a big source at the
// cost of a small one.
void MakeSparseSource(const std::string& path, std::uint64_t size, std::uint64_t at,
                      const std::vector<unsigned char>& marker)
{
    // O_EXCL refuses an existing path; ftruncate sets the size without writing the zeros, so only
    // the marker takes up disk space.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::ftruncate(fd, static_cast<off_t>(size)), 0);
    ASSERT_EQ(::pwrite(fd, marker.data(), marker.size(), static_cast<off_t>(at)), static_cast<ssize_t>(marker.size()));
    ::close(fd);
}

}  // namespace

TEST_F(SegmentWriterTest, SourcesPastFourGiBAreCutAtTheRightPlace)
{
    // A 30-hour recording of 4.4 GB: 40 bytes per ms. The last 10 s start
    // 4,319,600,000 bytes in, past what 32 bits hold.
    const std::uint64_t size = 4400000000ull;
    const std::uint64_t markerAt = 4319000000ull;
    const auto marker = PatternBytes(1200000);
    g_strFilePath = m_dir / "long.mp3";
    MakeSparseSource(g_strFilePath, size, markerAt, marker);
    g_dwTotalMs = 108000500;

    const SaveResult r = Save(107990000, 108000000, m_dir / "tail.mp3");
    ASSERT_EQ(r.status, SaveStatus::Saved) << r.message;
    EXPECT_EQ(r.offset, 4319600000ull);
    EXPECT_EQ(r.bytes, 400000u);
    EXPECT_EQ(ReadBytes(m_dir / "tail.mp3"), Slice(marker, 600000, 400000));
}

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
// Detects an address or thread sanitizer through GCC's predefined macros or Clang's __has_feature.
#define ORVIKTA_NO_ADDRESS_LIMIT 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define ORVIKTA_NO_ADDRESS_LIMIT 1
#endif
#endif

TEST_F(SegmentWriterTest, ARangeLargerThanTheMemoryAllowedIsSaved)
{
#ifdef ORVIKTA_NO_ADDRESS_LIMIT
    GTEST_SKIP() << "a sanitizer reserves more address space than any limit allows";
#else
    // 64 MB of range, with 32 MB of address space to spare: a save that
    // holds the range in memory cannot make it.
    const std::uint64_t size = 64u << 20;
    const auto marker = PatternBytes(1 << 20);
    g_strFilePath = m_dir / "big.mp3";
    const std::uint64_t markerAt = 40u << 20;
    MakeSparseSource(g_strFilePath, size, markerAt, marker);
    g_dwTotalMs = 1001;  // the range 0…1000 ms is all but a thousandth of it
    const std::uint64_t count = 1000 * (size / 1001);

    // The address-space limit is set only in a forked child, leaving the test process untouched;
    // the child reports by exit code: 0 saved, 1 not saved, 2 exception, 3 no limit set.
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        std::uint64_t vmKb = 0;
        std::ifstream status("/proc/self/status");
        // VmSize is read in kB and shifted into bytes; the limit is the current size plus 32 MiB,
        // half the range, so the save must never hold the range in memory.
        for (std::string line; std::getline(status, line);)
            if (line.rfind("VmSize:", 0) == 0)
                vmKb = std::stoull(line.substr(7));
        const rlimit limit{(vmKb << 10) + (32u << 20), RLIM_INFINITY};
        if (vmKb == 0 || ::setrlimit(RLIMIT_AS, &limit) != 0)
            ::_exit(3);
        try {
            ::_exit(Save(0, 1000, m_dir / "whole.mp3").status == SaveStatus::Saved ? 0 : 1);
        } catch (...) {
            ::_exit(2);  // what ends the program outside a test
        }
    }
    int status = 0;
    // The checks run in the parent after the child has ended, so the address-space limit never
    // touches them.
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
    ASSERT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(fs::file_size(m_dir / "whole.mp3"), count);
    EXPECT_EQ(Slice(ReadBytes(m_dir / "whole.mp3"), markerAt, marker.size()), marker);
#endif
}

TEST(BytesOfRange, SixtyFourBitsThroughout)
{
    struct {
        const char* what;
        std::uint64_t fileBytes;
        std::uint32_t audioStart;
        DWORD startMs, endMs, totalMs;
        std::uint64_t rate, offset, count;
    } const table[] = {
        {"worked example", 4000000, 0, 10000, 20000, 240000, 16, 160000, 160000},
        {"tag left out", 4000000 + 307200, 307200, 10000, 20000, 240000, 16, 307200 + 160000, 160000},
        {"last 10 s of 30 hours", 4400000000ull, 0, 107990000, 108000000, 108000500, 40, 4319600000ull, 400000},
        {"all of 30 hours", 4400000000ull, 0, 0, 108000000, 108000500, 40, 0, 4320000000ull},
        {"a rate past 32 bits", 10000000000ull, 0, 1, 2, 2, 5000000000ull, 5000000000ull, 5000000000ull},
        {"longest range, 32-bit ms", 0xFFFFFFFFull * 3, 0, 0, 0xFFFFFFFEu, 0xFFFFFFFFu, 3, 0, 0xFFFFFFFEull * 3},
    };
    // The rate is the bytes after audioStart divided by totalMs and truncated: (4,307,200 −
    // 307,200) / 240,000 = 16, with the offset shifted by the tag. 10,000,000,000 / 2 is
    // 5,000,000,000, past 32 bits, and 3 × 0xFFFFFFFE fits only in 64; each row also checks that
    // the range ends inside the file.
    for (const auto& row : table) {
        const SourceLayout layout{row.fileBytes, row.audioStart};
        EXPECT_EQ(ByteRate(layout, row.totalMs), row.rate) << row.what;
        const RangeBytes r = BytesOfRange(layout, row.startMs, row.endMs, row.totalMs);
        EXPECT_EQ(r.offset, row.offset) << row.what;
        EXPECT_EQ(r.count, row.count) << row.what;
        EXPECT_LE(r.offset + r.count, row.fileBytes) << row.what;
    }
}

// A caller that opened the source (the command line) has the save read it
// through that descriptor only: once the name is given to another file, the
// save still cuts the file that was opened, by either cut, through either
// kind of temporary copy.
TEST_F(SegmentWriterTest, AnOpenedSourceIsCutEvenWhenItsNameNowNamesAnother)
{
    ToneParams tone;
    const std::string opened = MakeToneMp3(m_dir / "opened.mp3", tone, {"-b", "128"});
    // other is made with both tones at 1000 Hz, while kept.mp3 stays a named copy of opened and
    // becomes the reference that the cut must match.
    tone.hz1 = tone.hz2 = 1000.0;
    const std::string other = MakeToneMp3(m_dir / "other.mp3", tone, {"-b", "128"});
    fs::copy_file(opened, m_dir / "kept.mp3");
    struct {
        const char* what;
        SaveMethod method;
        bool namedCopy;
    } const table[] = {
        {"exact", SaveMethod::Exact, false},
        {"proportional", SaveMethod::Proportional, false},
        {"proportional, copy with a name", SaveMethod::Proportional, true},
    };
    int n = 0;
    for (const auto& row : table) {
        // Each row may force a named temporary copy, the second path the copy can take.
        SimulateNewFileFallback(row.namedCopy, false);
        const std::string source = m_dir / ("source" + std::to_string(n) + ".mp3");
        fs::copy_file(opened, source);
        // The descriptor keeps the first file alive once its name is removed, and copying other to
        // that name makes the path lead to a different file.
        const int fd = ::open(source.c_str(), O_RDONLY | O_CLOEXEC);
        ASSERT_GE(fd, 0);
        // The name now names another song; the opened one lives on.
        fs::remove(source);
        fs::copy_file(other, source);

        auto cut = [&](const std::string& path, int sourceFd, const std::string& out) {
            SaveRequest r;
            r.method = row.method;
            r.sourcePath = path;
            r.sourceFd = sourceFd;
            r.startMs = 1000;
            r.endMs = 3000;
            r.totalMs = 5000;
            r.chooseOutputPath = [out] { return std::optional<std::string>(out); };
            return SaveSegment(r);
        };
        const std::string got = m_dir / ("got" + std::to_string(n) + ".mp3");
        const std::string want = m_dir / ("want" + std::to_string(n++) + ".mp3");
        // The save gets both the path and the descriptor; the expected output comes from kept.mp3
        // by path alone, with fd -1, so matching bytes show the descriptor was read.
        const SaveResult saved = cut(source, fd, got);
        ::close(fd);
        ASSERT_EQ(saved.status, SaveStatus::Saved) << row.what << ": " << saved.message;
        EXPECT_EQ(saved.method, row.method) << row.what;
        ASSERT_EQ(cut(m_dir / "kept.mp3", -1, want).status, SaveStatus::Saved) << row.what;
        EXPECT_EQ(ReadBytes(got), ReadBytes(want)) << row.what;
        EXPECT_TRUE(TempCopies().empty()) << row.what;
    }
}
