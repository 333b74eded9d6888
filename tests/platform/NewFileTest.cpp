// A new file appears at its path whole or not at all, and never in place of
// something already there; a range copy moves exactly the bytes asked for,
// whether the kernel copies them or a buffer does.

#include <gtest/gtest.h>

#include <cerrno>
#include <algorithm>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

#include "platform/NewFile.h"
#include "platform/NewFileTesting.h"
#include "TestSupport.h"

using namespace platform;

namespace fs = std::filesystem;

namespace {

// How NewFile makes the file before Commit. SetUp maps Unnamed to no simulated fallback,
// HiddenRenamed to the hidden-name fallback, and HiddenLinked to that fallback with its second
// flag set.
enum class Way { Unnamed, HiddenRenamed, HiddenLinked };

std::string WayName(const ::testing::TestParamInfo<Way>& info)
{
    switch (info.param) {
    case Way::Unnamed: return "Unnamed";
    case Way::HiddenRenamed: return "HiddenRenamed";
    case Way::HiddenLinked: return "HiddenLinked";
    }
    return "Unknown";
}

// Names in the folder, hidden ones included, sorted so they compare equal to a literal list
// whatever order the folder yields them in.
std::vector<std::string> Entries(const std::string& folder)
{
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(folder))
        names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// An ASSERT here returns from this helper only, so the test goes on after a short write.
void WriteAll(int fd, const std::string& text)
{
    ASSERT_EQ(::write(fd, text.data(), text.size()), static_cast<ssize_t>(text.size()));
}

class NewFileTest : public ::testing::TestWithParam<Way> {
protected:
    void SetUp() override { SimulateNewFileFallback(GetParam() != Way::Unnamed, GetParam() == Way::HiddenLinked); }
    // Cleared after each case so the fallback does not leak into the tests that follow.
    void TearDown() override { SimulateNewFileFallback(false, false); }
    TempDir dir;
};

TEST_P(NewFileTest, AppearsOnlyWhenCommittedAndWhole)
{
    const std::string path = dir / "cut.mp3";
    NewFile file;
    int err = 0;
    ASSERT_TRUE(file.Open(path, err)) << std::strerror(err);
    WriteAll(file.Fd(), "first half, ");
    // symlink_status is used so that even a dangling link at the path would count as something
    // there.
    EXPECT_FALSE(fs::exists(fs::symlink_status(path)));
    const std::vector<std::string> during = Entries(dir.path());
    if (GetParam() == Way::Unnamed) {
        EXPECT_TRUE(during.empty());
    } else {
        // What a kill would leave: hidden, and saying what it was meant to be.
        ASSERT_EQ(during.size(), 1u);
        // rfind from position 0 is a prefix test: the entry must begin with
        // ".cut.mp3.unfinished-".
        EXPECT_EQ(during[0].rfind(".cut.mp3.unfinished-", 0), 0u) << during[0];
    }
    WriteAll(file.Fd(), "second half");
    ASSERT_TRUE(file.Commit(err)) << std::strerror(err);
    // Committing leaves only the final name; the hidden entry of the fallback ways is gone.
    EXPECT_EQ(Entries(dir.path()), std::vector<std::string>{"cut.mp3"});
    const std::vector<unsigned char> bytes = ReadBytes(path);
    EXPECT_EQ(std::string(bytes.begin(), bytes.end()), "first half, second half");
}

TEST_P(NewFileTest, DroppedWithoutCommitLeavesNothing)
{
    {
        NewFile file;
        int err = 0;
        ASSERT_TRUE(file.Open(dir / "cut.mp3", err));
        WriteAll(file.Fd(), "partial");
    }
    // The NewFile went out of scope uncommitted, so its hidden entry, if any, was removed.
    EXPECT_TRUE(Entries(dir.path()).empty());
}

TEST_P(NewFileTest, AnExistingEntryIsRefusedAtOpenAndKept)
{
    WriteBytes(dir / "file.mp3", std::string("precious"));
    // A dangling link must be refused rather than followed: the later check that "nowhere" never
    // appears shows nothing was created through it.
    fs::create_symlink(dir / "nowhere", dir / "dangling.mp3");
    fs::create_directory(dir / "folder.mp3");
    for (const char* name : {"file.mp3", "dangling.mp3", "folder.mp3"}) {
        NewFile file;
        int err = 0;
        EXPECT_FALSE(file.Open(dir / name, err)) << name;
        EXPECT_EQ(err, EEXIST) << name;
    }
    const std::vector<unsigned char> kept = ReadBytes(dir / "file.mp3");
    EXPECT_EQ(std::string(kept.begin(), kept.end()), "precious");
    EXPECT_FALSE(fs::exists(dir / "nowhere"));
    EXPECT_EQ(Entries(dir.path()), (std::vector<std::string>{"dangling.mp3", "file.mp3", "folder.mp3"}));
}

TEST_P(NewFileTest, SomethingThatAppearsMeanwhileIsNeverReplaced)
{
    const std::string path = dir / "cut.mp3";
    {
        NewFile file;
        int err = 0;
        ASSERT_TRUE(file.Open(path, err));
        WriteAll(file.Fd(), "the cut");
        // Another file takes the path between Open and Commit; Commit must then fail with EEXIST
        // instead of replacing it.
        WriteBytes(path, std::string("someone else's"));
        EXPECT_FALSE(file.Commit(err));
        EXPECT_EQ(err, EEXIST);
        const std::vector<unsigned char> kept = ReadBytes(path);
        EXPECT_EQ(std::string(kept.begin(), kept.end()), "someone else's");
    }
    // After the NewFile is gone, only the other writer's file remains, with no hidden leftover.
    EXPECT_EQ(Entries(dir.path()), std::vector<std::string>{"cut.mp3"});
}

INSTANTIATE_TEST_SUITE_P(Ways, NewFileTest,
                         ::testing::Values(Way::Unnamed, Way::HiddenRenamed, Way::HiddenLinked), WayName);

TEST(NewFileOpen, FailsWithTheReason)
{
    TempDir dir;
    NewFile file;
    int err = 0;
    EXPECT_FALSE(file.Open(dir / "missing/cut.mp3", err));
    EXPECT_EQ(err, ENOENT);
    WriteBytes(dir / "plain", std::string("x"));
    EXPECT_FALSE(file.Open(dir / "plain/cut.mp3", err));
    EXPECT_EQ(err, ENOTDIR);
    // A trailing slash names the folder itself, which gives EISDIR.
    EXPECT_FALSE(file.Open(dir.path() + "/", err));
    EXPECT_EQ(err, EISDIR);
    // After the failed opens the object holds no descriptor, and Commit without an open file
    // fails.
    EXPECT_EQ(file.Fd(), -1);
    EXPECT_FALSE(file.Commit(err));
}

TEST(NewFileOpen, ANameTooLongForTheHiddenFormStillWorks)
{
    SimulateNewFileFallback(true, false);
    TempDir dir;
    // 250 bytes plus the hidden form's leading dot and ".unfinished-" make at least 263, past the
    // common 255-byte name limit, so Open must manage without that form.
    const std::string name(250, 'n');
    NewFile file;
    int err = 0;
    ASSERT_TRUE(file.Open(dir / name, err)) << std::strerror(err);
    EXPECT_TRUE(file.Commit(err)) << std::strerror(err);
    // Reset before the check so that later tests run without the fallback.
    SimulateNewFileFallback(false, false);
    EXPECT_EQ(Entries(dir.path()), std::vector<std::string>{name});
}

// CopyRange: the kernel's copy between files, a buffer where the kernel
// refuses (a pipe, a device), and reads past 4 GiB in a sparse file.
struct CopyCase {
    const char* name;
    std::uint64_t sourceSize;   // a sparse file of this size
    std::uint64_t markerAt;     // where known bytes are written into it
    std::uint64_t from;
    std::uint64_t count;
    // When true, the destination is a pipe drained by a reader thread; when false, it is a file
    // that already holds five bytes.
    bool toPipe;
};

class CopyRangeTest : public ::testing::TestWithParam<CopyCase> {};

// Letters 'a' + (i*7)%26, so 'a', 'h', 'o' and so on; never a zero byte, which is what the sparse
// file's holes read as.
std::string Marker(std::uint64_t n)
{
    std::string s;
    for (std::uint64_t i = 0; i < n; ++i)
        s += static_cast<char>('a' + i * 7 % 26);
    return s;
}

TEST_P(CopyRangeTest, CopiesExactlyTheRange)
{
    const CopyCase& c = GetParam();
    TempDir dir;
    const std::string marker = Marker(3u << 20);
    const int in = ::open((dir / "source").c_str(), O_RDWR | O_CREAT | O_EXCL, 0600);
    ASSERT_GE(in, 0);
    // ftruncate makes the source sparse: every byte outside the marker reads back as zero.
    ASSERT_EQ(::ftruncate(in, static_cast<off_t>(c.sourceSize)), 0);
    ASSERT_EQ(::pwrite(in, marker.data(), marker.size(), static_cast<off_t>(c.markerAt)),
              static_cast<ssize_t>(marker.size()));

    std::string got;
    int err = 0;
    bool ok = false;
    if (c.toPipe) {
        int fds[2];
        ASSERT_EQ(::pipe(fds), 0);
        // Drains the pipe while CopyRange writes, since a pipe holds only a limited amount and a
        // copy of megabytes would otherwise block.
        std::thread reader([&] {
            char buffer[65536];
            for (ssize_t n; (n = ::read(fds[0], buffer, sizeof buffer)) > 0;)
                got.append(buffer, static_cast<std::size_t>(n));
        });
        ok = CopyRange(in, c.from, fds[1], c.count, err);
        ::close(fds[1]);
        // Closing the write end above gives the reader end-of-file, so join returns.
        reader.join();
        ::close(fds[0]);
    } else {
        const int out = ::open((dir / "out").c_str(), O_RDWR | O_CREAT | O_EXCL, 0600);
        ASSERT_GE(out, 0);
        ASSERT_EQ(::write(out, "head:", 5), 5);  // the copy goes on from the current offset
        ok = CopyRange(in, c.from, out, c.count, err);
        ::close(out);
        const std::vector<unsigned char> bytes = ReadBytes(dir / "out");
        got.assign(bytes.begin(), bytes.end());
        ASSERT_EQ(got.substr(0, 5), "head:");
        got.erase(0, 5);
    }
    ::close(in);
    ASSERT_TRUE(ok) << std::strerror(err);
    ASSERT_EQ(got.size(), c.count);
    for (std::uint64_t i = 0; i < c.count; ++i) {
        const std::uint64_t at = c.from + i;
        // The expected byte is the marker's where the offset falls inside it, and zero in the
        // holes.
        const char want = at >= c.markerAt && at < c.markerAt + marker.size() ? marker[at - c.markerAt] : '\0';
        ASSERT_EQ(got[i], want) << "at " << at;
    }
}

constexpr std::uint64_t kGiB = 1ull << 30;

// In the PastFourGiB cases the range starts 900 bytes into the marker and its 1 MiB stays within
// the marker's 3 MiB, at offsets too large for 32 bits. Nothing copies zero bytes and expects
// nothing after the head.
INSTANTIATE_TEST_SUITE_P(
    Cases, CopyRangeTest,
    ::testing::Values(CopyCase{"WholeFile", 3u << 20, 0, 0, 3u << 20, false},
                      CopyCase{"MiddleIntoAPipe", 3u << 20, 0, 12345, (2u << 20) + 17, true},
                      CopyCase{"PastFourGiB", 5 * kGiB, 4 * kGiB + 100, 4 * kGiB + 1000, 1u << 20, false},
                      CopyCase{"PastFourGiBIntoAPipe", 5 * kGiB, 4 * kGiB + 100, 4 * kGiB + 1000, 1u << 20, true},
                      CopyCase{"Nothing", 3u << 20, 0, 500, 0, false}),
    [](const auto& param) { return std::string(param.param.name); });

TEST(CopyRangeFailure, ASourceShorterThanAskedIsAnError)
{
    TempDir dir;
    WriteBytes(dir / "source", std::string(1000, 's'));
    const int in = ::open((dir / "source").c_str(), O_RDONLY);
    const int out = ::open((dir / "out").c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600);
    int err = 0;
    // Bytes 500 to 1000 are 500 bytes, one fewer than asked; running out of source is reported as
    // EIO.
    EXPECT_FALSE(CopyRange(in, 500, out, 501, err));
    EXPECT_EQ(err, EIO);
    ::close(out);
    ::close(in);
}

TEST(CopyRangeFailure, AFullDiskIsReported)
{
    TempDir dir;
    WriteBytes(dir / "source", std::string(100000, 's'));
    const int in = ::open((dir / "source").c_str(), O_RDONLY);
    const int out = ::open("/dev/full", O_WRONLY);
    if (out < 0)
        GTEST_SKIP() << "no /dev/full";
    int err = 0;
    // /dev/full fails every write with ENOSPC, which must come back through err.
    EXPECT_FALSE(CopyRange(in, 0, out, 100000, err));
    EXPECT_EQ(err, ENOSPC);
    ::close(out);
    ::close(in);
}

}  // namespace
