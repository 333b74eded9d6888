// Saves that write gigabytes: the whole of a source past 4 GiB. Only the
// full test run has the time and the disk for them (label "full").

#include <gtest/gtest.h>

#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>

#include "save/SegmentWriter.h"
#include "TestSupport.h"

using namespace save;

namespace fs = std::filesystem;

namespace {

TEST(LargeSave, TheWholeOfASourcePastFourGiB)
{
    TempDir dir;
    fs::create_directory(dir / "tmp");
    ::setenv("TMPDIR", (dir / "tmp").c_str(), 1);
    // Sparse: 4.4 GB that costs nothing until the cut writes it out. A marker
    // on each side of the 4 GiB line shows where the bytes came from.
    const std::uint64_t size = 4400000000ull;
    const std::string source = dir / "long.mp3";
    const int fd = ::open(source.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::ftruncate(fd, static_cast<off_t>(size)), 0);
    const std::string before = "below four GiB", after = "above four GiB";
    ASSERT_EQ(::pwrite(fd, before.data(), before.size(), 4000000000), static_cast<ssize_t>(before.size()));
    ASSERT_EQ(::pwrite(fd, after.data(), after.size(), 4300000000), static_cast<ssize_t>(after.size()));
    ::close(fd);

    SaveRequest request;
    request.method = SaveMethod::Proportional;  // the bytes of the range, as `--proportional` saves them
    request.sourcePath = source;
    request.startMs = 0;
    request.endMs = 108000000;
    request.totalMs = 108000500;  // 40 bytes per ms
    request.chooseOutputPath = [&] { return std::optional<std::string>(dir / "whole.mp3"); };
    const SaveResult r = SaveSegment(request);
    ASSERT_EQ(r.status, SaveStatus::Saved) << r.message;
    EXPECT_EQ(r.bytes, 4320000000ull);
    EXPECT_EQ(fs::file_size(dir / "whole.mp3"), 4320000000ull);

    const int out = ::open((dir / "whole.mp3").c_str(), O_RDONLY);
    ASSERT_GE(out, 0);
    std::string got(before.size(), '\0');
    ASSERT_EQ(::pread(out, got.data(), got.size(), 4000000000), static_cast<ssize_t>(got.size()));
    EXPECT_EQ(got, before);
    ASSERT_EQ(::pread(out, got.data(), got.size(), 4300000000), static_cast<ssize_t>(got.size()));
    EXPECT_EQ(got, after);
    ::close(out);
}

}  // namespace
