// A file read front to back through a small buffer hands out the file's
// own bytes wherever the reader asks, reads each byte once while it moves
// forward the way a frame walk does (header, the next header, then the
// whole frame), and says when the file ends or cannot be read.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <fstream>
#include <string>
#include <unistd.h>
#include <vector>

#include "platform/FileIo.h"
#include "platform/SequentialReader.h"
#include "TestSupport.h"

using namespace platform;

namespace {

constexpr std::size_t kFileBytes = 20000;
// Far smaller than the file, so that every access pattern crosses many refills.
constexpr std::size_t kBuffer = 256;
constexpr std::size_t kBehind = 32;

unsigned char ByteAt(std::uint64_t i)
{
    return static_cast<unsigned char>((i * 131 + i / 251) % 251);
}

class SequentialReaderTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::string bytes(kFileBytes, '\0');
        for (std::size_t i = 0; i < kFileBytes; ++i)
            bytes[i] = static_cast<char>(ByteAt(i));
        WriteBytes(m_dir / "file", bytes);
        m_fd.Reset(::open((m_dir / "file").c_str(), O_RDONLY | O_CLOEXEC));
        ASSERT_TRUE(m_fd.IsOpen());
    }

    // The bytes At hands out, checked against the file's.
    void ExpectAt(SequentialReader& reader, std::uint64_t offset, std::size_t n)
    {
        const unsigned char* p = reader.At(offset, n);
        ASSERT_NE(p, nullptr) << "at " << offset << ", " << n << " bytes";
        for (std::size_t i = 0; i < n; ++i)
            ASSERT_EQ(p[i], ByteAt(offset + i)) << "byte " << offset + i;
    }

    TempDir m_dir;
    FileDescriptor m_fd;
};

// Bytes read so far by this process, as the kernel counts them.
std::uint64_t BytesRead()
{
    std::ifstream io("/proc/self/io");
    std::string key;
    std::uint64_t value = 0;
    while (io >> key >> value)
        if (key == "rchar:")
            return value;
    return 0;
}

TEST_F(SequentialReaderTest, WalksFramesReadingEachByteOnce)
{
    SequentialReader reader(m_fd.Get(), kBuffer, kBehind);
    const std::uint64_t before = BytesRead();
    // Frames of 13 to 29 bytes: the next one's header is looked at before
    // the frame itself is taken, as the frame walk does.
    std::uint64_t at = 0;
    for (std::size_t size = 13; at + size + 4 <= kFileBytes; at += size, size = 13 + (size * 7) % 17) {
        ExpectAt(reader, at, 4);
        ExpectAt(reader, at + size, 4);
        ExpectAt(reader, at, size);
    }
    const std::uint64_t read = BytesRead() - before;
    EXPECT_GE(read, at);
    EXPECT_LE(read, kFileBytes + kBuffer) << "bytes read more than once";
}

TEST_F(SequentialReaderTest, JumpsForwardAndBackAndStopsAtTheEnd)
{
    SequentialReader reader(m_fd.Get(), kBuffer, kBehind);
    ExpectAt(reader, 0, 10);
    ExpectAt(reader, 9000, 32);        // far ahead: past everything held
    ExpectAt(reader, 9000 - 32, 32);   // just behind what was asked last
    ExpectAt(reader, 100, 8);          // back to the start
    ExpectAt(reader, 100 + kBuffer - 2, 8);  // across the buffer's end
    ExpectAt(reader, kFileBytes - 4, 4);
    EXPECT_EQ(reader.At(kFileBytes - 3, 4), nullptr) << "past the end";
    EXPECT_EQ(reader.At(kFileBytes, 1), nullptr);
    ExpectAt(reader, kFileBytes - 4, 4);
    EXPECT_FALSE(reader.Failed()) << "the end of a file is no failure";
}

TEST_F(SequentialReaderTest, SaysWhenTheFileCannotBeRead)
{
    // A folder opens, but reading it fails.
    FileDescriptor folder(::open(m_dir.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    ASSERT_TRUE(folder.IsOpen());
    SequentialReader reader(folder.Get(), kBuffer, kBehind);
    EXPECT_EQ(reader.At(0, 4), nullptr);
    EXPECT_TRUE(reader.Failed());
}

}  // namespace
