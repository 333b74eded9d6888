// The window's save on real songs, through the dialog's save command: the
// whole seconds typed into the boxes, and the marks pressed while playing,
// come out sample for sample, starting with a tag or a frame and with a
// header that claims the cut's own length; a file the exact cut cannot take
// falls back to the proportional bytes; a disk or folder that refuses the
// output is said as such and falls back to nothing; and no save leaves
// anything in the temporary folder.

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <sys/resource.h>
#include <sys/stat.h>

#include "dialog/ClipCommands.h"
#include "dialog/ClipState.h"
#include "dialog/resource.h"
#include "ExactSupport.h"
#include "FakeDialog.h"
#include "platform/NewFileTesting.h"
#include "save/SegmentWriter.h"
#include "TestSupport.h"
#include "Unprivileged.h"

using namespace platform;
using namespace dialog;
using namespace save;

namespace fs = std::filesystem;

namespace {

class WindowSaveTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (const char* old = std::getenv("TMPDIR"))
            m_oldTmpDir = old;
        fs::create_directory(m_tmp);
        ::chmod(m_dir.path().c_str(), 0755);
        ::chmod(m_tmp.c_str(), 01777);
        ::setenv("TMPDIR", m_tmp.c_str(), 1);
    }
    void TearDown() override
    {
        SimulateNewFileFallback(false, false);
        if (m_oldTmpDir)
            ::setenv("TMPDIR", m_oldTmpDir->c_str(), 1);
        else
            ::unsetenv("TMPDIR");
    }

    // The dialog's save of `start`..`end` typed into the boxes, from `song`,
    // which the device found `totalMs` long; the messages it showed.
    std::vector<FakeDialog::Message> SaveFromWindow(const std::string& song, DWORD totalMs, const char* start,
                                                    const char* end, const std::string& chosen)
    {
        g_strFilePath = song;
        g_dwTotalMs = totalMs;
        FakeDialog dlg;
        CClipCommands clip(dlg, SaveFromDialog);
        TypeRange(dlg, clip, start, end);
        dlg.saveAsAnswer = chosen;
        clip.OnSave();
        return dlg.messages;
    }

    SaveResult Save(const std::string& song, DWORD totalMs, DWORD startMs, DWORD endMs, const std::string& chosen)
    {
        SaveRequest request;
        request.sourcePath = song;
        request.startMs = startMs;
        request.endMs = endMs;
        request.totalMs = totalMs;
        request.chooseOutputPath = [chosen] { return std::optional<std::string>(chosen); };
        return SaveSegment(request);
    }

    std::vector<std::string> LeftInTheTemporaryFolder() const
    {
        std::vector<std::string> names;
        for (const auto& e : fs::directory_iterator(m_tmp))
            names.push_back(e.path().filename().string());
        return names;
    }

    TempDir m_dir;
    std::string m_tmp = m_dir / "tmp";
    std::optional<std::string> m_oldTmpDir;
};

bool StartsWithTagOrFrame(const std::vector<unsigned char>& bytes)
{
    if (bytes.size() >= 3 && std::memcmp(bytes.data(), "ID3", 3) == 0)
        return true;
    return bytes.size() >= 2 && bytes[0] == 0xFF && (bytes[1] & 0xE0) == 0xE0;
}

TEST_F(WindowSaveTest, TheMarkedSecondsComeOutSampleForSample)
{
    struct {
        const char* kind;
        const char* start;
        const char* end;
    } const table[] = {
        {"v0", "1", "4"},          // VBR with its Xing/LAME frame
        {"vbr_noxing", "2", "5"},  // VBR without one: the decoders play every sample
        {"cbr128", "0", "3"},      // from the start, behind a tag with cover art
    };
    for (const auto& row : table) {
        SCOPED_TRACE(row.kind);
        const std::string song = FixturePath(row.kind);
        const auto songBytes = ReadBytes(song);
        const std::string out = m_dir / (std::string(row.kind) + ".mp3");
        const auto messages = SaveFromWindow(song, kFixtureMs, row.start, row.end, m_dir / (std::string(row.kind) + ".MP3"));
        ASSERT_EQ(messages.size(), 1u);
        EXPECT_EQ(messages[0].text, SavedMessage(out));
        EXPECT_EQ(messages[0].icon, MessageIcon::Information);

        // ffmpeg's raw decodes carry no format: the fixture's own.
        const auto source = DecodeWithFfmpeg(song);
        const auto cut = DecodeWithFfmpeg(out);
        ASSERT_TRUE(source && cut);
        const auto rate = static_cast<std::size_t>(Kind(row.kind).rate);
        const auto channels = static_cast<std::size_t>(Kind(row.kind).channels);
        const std::size_t from = std::stoul(row.start) * rate * channels;
        const std::size_t to = std::stoul(row.end) * rate * channels;
        ASSERT_GT(to, from);
        ASSERT_EQ(cut->samples.size(), to - from);
        EXPECT_TRUE(std::equal(cut->samples.begin(), cut->samples.end(), source->samples.begin() + long(from)))
            << "ffmpeg's decode of the cut differs from the source's samples";
        // libmpg123: the same count, none off by more than 1.
        const auto source123 = DecodeWithMpg123(song);
        const auto cut123 = DecodeWithMpg123(out);
        ASSERT_TRUE(source123 && cut123);
        ASSERT_EQ(cut123->samples.size(), to - from);
        EXPECT_LE(LargestDifference(cut123->samples.data(), source123->samples.data() + from, to - from), 1);

        const auto bytes = ReadBytes(out);
        EXPECT_TRUE(StartsWithTagOrFrame(bytes));
        const Layout layout = ReadLayout(out);
        ASSERT_TRUE(layout.xing.present && layout.xing.lame);
        const XingInfo& x = layout.xing;
        EXPECT_EQ(std::uint64_t(x.frames) * static_cast<unsigned>(layout.samplesPerFrame) - x.delay - x.padding,
                  (to - from) / channels)
            << "the length the header claims";
        EXPECT_EQ(ReadBytes(song), songBytes) << "the source is only read";
        EXPECT_TRUE(LeftInTheTemporaryFolder().empty());
    }
}

// Marks pressed while the song plays, at milliseconds that are no whole
// second and that at 44.1 kHz fall between two samples: the boxes show whole
// seconds, and the save cuts from the sample the preview starts at (the
// first at or after the mark) up to the one it stops before.
TEST_F(WindowSaveTest, MarksAreCutAtTheSamplesThePreviewPlays)
{
    struct {
        const char* kind;
        DWORD startMs, endMs;
    } const table[] = {
        {"v0", 1234, 3567},        // samples 54,419.4 and 157,304.7: 54,420 and 157,305
        {"cbr128", 2001, 4999},    // behind a tag with cover art
        {"mono22k", 1501, 4003},   // 33,097.05: 33,098
        {"stereo24k", 777, 1901},  // whole samples at 24 kHz
    };
    for (const auto& row : table) {
        SCOPED_TRACE(row.kind);
        const std::string song = FixturePath(row.kind);
        const std::string out = m_dir / (std::string(row.kind) + "-marked.mp3");
        g_strFilePath = song;
        g_dwTotalMs = kFixtureMs;
        FakeDialog dlg;
        CClipCommands clip(dlg, SaveFromDialog);
        dlg.position = row.startMs;
        clip.OnSetStart();
        dlg.position = row.endMs;
        clip.OnSetEnd();
        EXPECT_EQ(dlg.text[IDC_EDIT_START], std::to_string(row.startMs / 1000));
        EXPECT_EQ(dlg.text[IDC_EDIT_END], std::to_string(row.endMs / 1000));
        dlg.saveAsAnswer = out;
        clip.OnSave();
        ASSERT_EQ(dlg.messages.size(), 1u);
        EXPECT_EQ(dlg.messages[0].text, SavedMessage(out));

        const auto rate = static_cast<std::size_t>(Kind(row.kind).rate);
        const auto channels = static_cast<std::size_t>(Kind(row.kind).channels);
        const std::size_t first = (row.startMs * rate + 999) / 1000, last = (row.endMs * rate + 999) / 1000;
        const auto source = DecodeWithFfmpeg(song);
        const auto cut = DecodeWithFfmpeg(out);
        ASSERT_TRUE(source && cut);
        // ffmpeg's raw decodes carry no format: the fixture's own.
        ASSERT_EQ(cut->samples.size(), (last - first) * channels);
        EXPECT_TRUE(std::equal(cut->samples.begin(), cut->samples.end(),
                               source->samples.begin() + long(first * channels)))
            << "ffmpeg's decode of the cut is not the source's samples " << first << " to " << last;
        const auto source123 = DecodeWithMpg123(song);
        const auto cut123 = DecodeWithMpg123(out);
        ASSERT_TRUE(source123 && cut123);
        ASSERT_EQ(cut123->samples.size(), (last - first) * channels);
        EXPECT_LE(LargestDifference(cut123->samples.data(), source123->samples.data() + first * channels,
                                    cut123->samples.size()),
                  1);
    }
}

TEST_F(WindowSaveTest, LayerTwoNamedMp3FallsBackToTheProportionalBytes)
{
    const std::string song = FixtureDir() + "/layer2.mp3";
    const auto songBytes = ReadBytes(song);
    const auto layout = ReadSourceLayout(song);
    ASSERT_TRUE(layout);
    const RangeBytes range = BytesOfRange(*layout, 1000, 4000, kFixtureMs);
    // The copy is unnamed where the file system allows; elsewhere it has a
    // name for the length of the save.
    for (const bool named : {false, true}) {
        SCOPED_TRACE(named ? "named copy" : "unnamed copy");
        SimulateNewFileFallback(named, false);
        const std::string out = m_dir / (named ? "named.mp3" : "unnamed.mp3");
        const SaveResult r = Save(song, kFixtureMs, 1000, 4000, out);
        ASSERT_EQ(r.status, SaveStatus::Saved) << r.message;
        EXPECT_EQ(r.message, SavedMessage(out));
        EXPECT_EQ(r.method, SaveMethod::Proportional);
        EXPECT_NE(r.fallbackReason.find("layer 2"), std::string::npos) << r.fallbackReason;
        EXPECT_EQ(ReadBytes(out), Slice(songBytes, range.offset, range.count));
        EXPECT_TRUE(LeftInTheTemporaryFolder().empty());
    }
    // A song the player found longer than the exact cut counts it: the range
    // check passes, the exact cut refuses the end, and the save falls back.
    {
        const std::string v0 = FixturePath("v0");
        const auto v0Bytes = ReadBytes(v0);
        const auto v0Layout = ReadSourceLayout(v0);
        ASSERT_TRUE(v0Layout);
        const RangeBytes tail = BytesOfRange(*v0Layout, 5000, 8000, 9000);
        const SaveResult r = Save(v0, 9000, 5000, 8000, m_dir / "longer.mp3");
        ASSERT_EQ(r.status, SaveStatus::Saved) << r.message;
        EXPECT_EQ(r.method, SaveMethod::Proportional);
        EXPECT_NE(r.fallbackReason.find("past the end"), std::string::npos) << r.fallbackReason;
        EXPECT_EQ(ReadBytes(m_dir / "longer.mp3"), Slice(v0Bytes, tail.offset, tail.count));
    }
    // And through the window, with its messages.
    const auto messages = SaveFromWindow(song, kFixtureMs, "1", "4", m_dir / "window");
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].text, SavedMessage(m_dir / "window.mp3"));
    EXPECT_EQ(ReadBytes(m_dir / "window.mp3"), Slice(songBytes, range.offset, range.count));
    EXPECT_EQ(ReadBytes(song), songBytes);
    EXPECT_TRUE(LeftInTheTemporaryFolder().empty());
}

TEST_F(WindowSaveTest, TheTemporaryCopyGoesWhateverTheOutcome)
{
    const std::string song = FixtureDir() + "/layer2.mp3";
    for (const bool named : {false, true}) {
        SCOPED_TRACE(named ? "named copy" : "unnamed copy");
        SimulateNewFileFallback(named, false);
        struct {
            const char* what;
            DWORD totalMs;
            std::string chosen;
            SaveStatus status;
        } const table[] = {
            {"output folder missing", kFixtureMs, m_dir / "no/such/a.mp3", SaveStatus::OutputFailed},
            {"a rate of 0", 600000000, m_dir / "empty.mp3", SaveStatus::EmptyCut},
        };
        for (const auto& row : table) {
            const SaveResult r = Save(song, row.totalMs, 1000, 4000, row.chosen);
            EXPECT_EQ(r.status, row.status) << row.what << ": " << r.message;
            EXPECT_EQ(r.method, SaveMethod::Proportional) << row.what;
            EXPECT_TRUE(LeftInTheTemporaryFolder().empty()) << row.what;
        }
    }
}

TEST_F(WindowSaveTest, AFullDiskOrAnUnwritableFolderIsSaidAndNotFallenBackFrom)
{
    const std::string song = FixturePath("v0");
    {
        // A file-size limit makes the output's write fail part-way, as a full disk would.
        SCOPED_TRACE("full disk");
        struct rlimit old;
        ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old), 0);
        const auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
        struct rlimit small = old;
        small.rlim_cur = 20000;
        ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
        const std::string out = m_dir / "full.mp3";
        const SaveResult r = Save(song, kFixtureMs, 1000, 4000, out);
        ::setrlimit(RLIMIT_FSIZE, &old);
        std::signal(SIGXFSZ, oldHandler);
        EXPECT_EQ(r.status, SaveStatus::OutputFailed);
        EXPECT_EQ(r.message, "打开文件\r\n" + out + "\r\n失败，请重新保存。");
        EXPECT_EQ(r.method, SaveMethod::Exact);
        EXPECT_EQ(r.fallbackReason, "");
        EXPECT_FALSE(fs::exists(out));
    }
    if (!CanSwitchUser())
        GTEST_SKIP() << "needs root to save as an ordinary user";
    SCOPED_TRACE("unwritable folder");
    fs::create_directory(m_dir / "locked");
    ::chmod((m_dir / "locked").c_str(), 0755);
    const std::string out = m_dir / "locked/cut.mp3";
    // The build tree may lie where the ordinary user cannot enter.
    const std::string reachable = CopyForAnyUser(song, m_dir.path());
    const ChildOutcome child = RunInChildAs(kNobody, [&] {
        const SaveResult r = Save(reachable, kFixtureMs, 1000, 4000, out);
        return std::to_string(int(r.status)) + "|" + std::to_string(int(r.method)) + "|" + r.fallbackReason + "|" +
               r.message;
    });
    ASSERT_EQ(child.status, 0);
    EXPECT_EQ(child.output, std::to_string(int(SaveStatus::OutputFailed)) + "|" +
                                std::to_string(int(SaveMethod::Exact)) + "||" + OutputFailedMessage(out));
    EXPECT_FALSE(fs::exists(out));
    EXPECT_TRUE(LeftInTheTemporaryFolder().empty());
}

}  // namespace
