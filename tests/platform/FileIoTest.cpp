/*
 * Exercises the platform file helpers through what they return and set. OpenRegularFile opens a
 * path only when it names a regular file, and otherwise leaves the descriptor closed and reports
 * the cause in its out-parameter. FileDescriptor closes its descriptor once, wherever it was
 * moved. ReadFully and WriteFully return false when the whole buffer cannot be moved.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/FileIo.h"
#include "TestSupport.h"

using namespace platform;

namespace {

struct OpenCase {
    const char* name;
    // Makes what the path names inside `dir`; returns the path.
    std::string (*make)(const TempDir& dir);
    int error;  // 0: opens
};

const OpenCase kOpenCases[] = {
    {"RegularFile", [](const TempDir& d) { WriteBytes(d / "song.mp3", std::string("ID3")); return d / "song.mp3"; }, 0},
    {"Missing", [](const TempDir& d) { return d / "missing.mp3"; }, ENOENT},
    {"Folder", [](const TempDir& d) { return d.path(); }, kNotRegularFile},
    // A named pipe without a writer: opening it must not wait for one.
    {"NamedPipe", [](const TempDir& d) { ::mkfifo((d / "pipe").c_str(), 0600); return d / "pipe"; }, kNotRegularFile},
    {"Device", [](const TempDir&) { return std::string("/dev/zero"); }, kNotRegularFile},
};

class OpenRegularFileTest : public ::testing::TestWithParam<OpenCase> {};

TEST_P(OpenRegularFileTest, OpensOnlyARegularFileAndSaysWhyNot)
{
    TempDir dir;
    const std::string path = GetParam().make(dir);
    int error = 0;
    const FileDescriptor fd = OpenRegularFile(path, error);
    EXPECT_EQ(fd.IsOpen(), GetParam().error == 0);
    if (GetParam().error != 0) {
        EXPECT_EQ(error, GetParam().error);
        return;
    }
    // Blocking reads again, so a reader never sees EAGAIN.
    EXPECT_EQ(::fcntl(fd.Get(), F_GETFL) & O_NONBLOCK, 0);
    // Three bytes: the "ID3" written by the RegularFile row.
    EXPECT_EQ(RegularFileSize(fd.Get()), 3u);
}

INSTANTIATE_TEST_SUITE_P(Paths, OpenRegularFileTest, ::testing::ValuesIn(kOpenCases),
                         [](const ::testing::TestParamInfo<OpenCase>& row) { return std::string(row.param.name); });

TEST(FileIoTest, ErrorTextsNameTheCause)
{
    EXPECT_EQ(OpenErrorText(kNotRegularFile), "not a regular file");
    EXPECT_EQ(OpenErrorText(ENOENT), "No such file or directory");
}

TEST(FileIoTest, DescriptorClosesOnceWhereverItWasMoved)
{
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    ::close(fds[1]);
    {
        // Only the read end is kept; the write end is closed at once, so the descriptor checked
        // later is the only one in play.
        FileDescriptor a(fds[0]);
        FileDescriptor b(std::move(a));
        EXPECT_FALSE(a.IsOpen());
        FileDescriptor c;
        c = std::move(b);
        EXPECT_EQ(c.Get(), fds[0]);
        EXPECT_NE(::fcntl(fds[0], F_GETFD), -1);
    }
    // c's destructor closed it; a and b, moved from, held nothing to close.
    EXPECT_EQ(::fcntl(fds[0], F_GETFD), -1) << "left open";
}

TEST(FileIoTest, WholeBufferReadsAndWritesSayWhenTheyCannot)
{
    TempDir dir;
    WriteBytes(dir / "f", std::string("0123456789"));
    const int fd = ::open((dir / "f").c_str(), O_RDONLY);
    char four[4];
    // The last argument is the file offset: 4 bytes from offset 6 are "6789".
    EXPECT_TRUE(ReadFully(fd, four, 4, 6));
    EXPECT_EQ(std::string(four, 4), "6789");
    // From offset 8 only two bytes remain, so four cannot be read.
    EXPECT_FALSE(ReadFully(fd, four, 4, 8)) << "past the end";
    ::close(fd);

    const int full = ::open("/dev/full", O_WRONLY);
    ASSERT_GE(full, 0);
    // Cleared first so that the ENOSPC checked below can only come from WriteFully.
    errno = 0;
    EXPECT_FALSE(WriteFully(full, "abc", 3));
    EXPECT_EQ(errno, ENOSPC);
    ::close(full);
}

}  // namespace
