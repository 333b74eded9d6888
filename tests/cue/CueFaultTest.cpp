// A split that fails in the middle, after two tracks are written: the disk
// fills up, or the folder takes no more files. Either way the run leaves
// nothing of its own behind and says why in one line.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "AlbumFixture.h"
#include "FileSnapshot.h"
#include "PrivateTmpfs.h"
#include "TestSupport.h"

namespace fs = std::filesystem;

namespace {

constexpr std::uint64_t kPage = 4096;

std::uint64_t Pages(std::uint64_t bytes)
{
    return (bytes + kPage - 1) / kPage;
}

struct Fault {
    const char* name;
    // tmpfs options for a disk that takes the first two tracks, given their sizes.
    std::string (*options)(const std::vector<std::uint64_t>& sizes);
    const char* reason;
};
void PrintTo(const Fault& f, std::ostream* os)
{
    *os << f.name;
}

class CueFaultTest : public ::testing::TestWithParam<Fault> {};

TEST_P(CueFaultTest, FailureAfterTwoTracksLeavesNothing)
{
    std::string why;
    if (!PrivateTmpfs::Allowed(&why))
        GTEST_SKIP() << why;
    TempDir dir;
    const AlbumSource& album = Album("album");
    WriteBytes(dir / "a.cue", "FILE \"" + album.path + "\" MP3\n  TRACK 01 AUDIO\n    INDEX 01 00:00:00\n"
                              "  TRACK 02 AUDIO\n    INDEX 01 00:02:00\n  TRACK 03 AUDIO\n    INDEX 01 00:04:00\n"
                              "  TRACK 04 AUDIO\n    INDEX 01 00:06:00\n");
    const std::string cmd = "--cue " + ShellQuote(dir / "a.cue") + " ";
    // The sizes the tracks have, from a run on an ordinary folder.
    ASSERT_EQ(RunCut(cmd + ShellQuote(dir / "sizes")).status, 0);
    std::vector<std::uint64_t> sizes;
    for (const auto& name : FilesIn(dir / "sizes"))
        sizes.push_back(fs::file_size(dir / ("sizes/" + name)));
    ASSERT_EQ(sizes.size(), 4u);

    PrivateTmpfs disk(dir / "disk", GetParam().options(sizes));
    if (!disk.mounted())
        GTEST_SKIP() << disk.error();
    WriteBytes(dir / "disk/kept.txt", std::string("the user's own file"));
    const auto before = SnapshotFolder(disk.path());
    const RunOutput run = RunCut(cmd + ShellQuote(disk.path()));
    EXPECT_EQ(run.status, 1);
    EXPECT_TRUE(run.out.empty()) << run.out;
    EXPECT_NE(run.err.find("02/04"), std::string::npos) << "two tracks were written first:\n" << run.err;
    EXPECT_EQ(run.err.find("03/04"), std::string::npos) << run.err;
    const std::string last = run.err.substr(run.err.rfind('\n', run.err.size() - 2) + 1);
    EXPECT_NE(last.find("track 3: "), std::string::npos) << last;
    EXPECT_NE(last.find(GetParam().reason), std::string::npos) << last;
    EXPECT_NE(last.find("the 2 tracks already written were removed"), std::string::npos) << last;
    EXPECT_EQ(SnapshotFolder(disk.path()), before);
}

INSTANTIATE_TEST_SUITE_P(
    Disks, CueFaultTest,
    ::testing::Values(
        Fault{"DiskFull",
              [](const std::vector<std::uint64_t>& s) {
                  // The user's file, the first two tracks, and less than the third.
                  return "size=" + std::to_string((1 + Pages(s[0]) + Pages(s[1]) + Pages(s[2]) / 2) * kPage);
              },
              "no space left to write"},
        Fault{"NoMoreFiles",
              [](const std::vector<std::uint64_t>&) {
                  // The folder itself, the user's file and two tracks.
                  return std::string("size=4m,nr_inodes=4");
              },
              "no space left to write"}),
    [](const auto& row) { return std::string(row.param.name); });

}  // namespace
