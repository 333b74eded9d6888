// The exact cut's frames reach the file through a few buffers and a thread
// that writes them: every byte lands where it belongs, in order, with the
// changes made to a frame right after it was put; the music CRC covers
// exactly what was written; a full disk is an output failure with its
// errno, never a cut that claims success.

#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

#include "mp3/LameCrc.h"
#include "mp3/PieceWriter.h"
#include "platform/FileIo.h"
#include "TestSupport.h"

namespace {

// Frames of many sizes, a few megabytes in all: several times what the
// writer holds at once.
std::vector<std::vector<unsigned char>> Pieces()
{
    std::vector<std::vector<unsigned char>> pieces;
    for (std::size_t i = 0, total = 0; total < (3u << 20); ++i) {
        std::vector<unsigned char> piece(100 + (i * 2654435761u) % 8000);
        for (std::size_t j = 0; j < piece.size(); ++j)
            piece[j] = static_cast<unsigned char>(i * 7 + j * 13);
        total += piece.size();
        pieces.push_back(std::move(piece));
    }
    return pieces;
}

TEST(PieceWriter, WritesEveryPieceInOrderWithItsChangesAndTheirCrc)
{
    TempDir dir;
    const std::string path = dir / "out";
    platform::FileDescriptor out(::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
    ASSERT_TRUE(out.IsOpen());
    // The frames go after room left for what is written last (tag, Info frame).
    constexpr std::uint64_t kAt = 1000;
    ASSERT_EQ(::lseek(out.Get(), off_t(kAt), SEEK_SET), off_t(kAt));

    std::vector<unsigned char> expected;
    const std::string name = "out";
    mp3::PieceWriter writer(out.Get(), kAt, name);
    std::size_t index = 0;
    for (std::vector<unsigned char>& piece : Pieces()) {
        const mp3::CutOutcome<unsigned char*> placed = writer.Put(piece.data(), piece.size());
        ASSERT_TRUE(placed.Ok()) << placed.Error().message;
        if (index++ % 7 == 0) {
            // Changed where it waits, as an editor changes a frame.
            (*placed)[0] ^= 0xFF;
            (*placed)[piece.size() - 1] = 0x5A;
            piece[0] ^= 0xFF;
            piece[piece.size() - 1] = 0x5A;
        }
        expected.insert(expected.end(), piece.begin(), piece.end());
    }
    const mp3::CutOutcome<void> flushed = writer.Flush();
    ASSERT_TRUE(flushed.Ok()) << flushed.Error().message;

    const std::vector<unsigned char> file = ReadBytes(path);
    ASSERT_EQ(file.size(), kAt + expected.size());
    EXPECT_TRUE(std::equal(expected.begin(), expected.end(), file.begin() + std::ptrdiff_t(kAt)))
        << "the written bytes are not the pieces, in order, as changed";
    EXPECT_EQ(writer.MusicCrc(), mp3::LameCrc16(expected.data(), expected.size()));
}

TEST(PieceWriter, AFullDiskIsAnOutputFailureWithItsErrno)
{
    platform::FileDescriptor full(::open("/dev/full", O_WRONLY | O_CLOEXEC));
    if (!full.IsOpen())
        GTEST_SKIP() << "no /dev/full here";
    const std::string name = "clip.mp3";
    mp3::PieceWriter writer(full.Get(), 0, name);
    for (const std::vector<unsigned char>& piece : Pieces()) {
        if (!writer.Put(piece.data(), piece.size()).Ok())
            break;  // a failure may show as soon as a buffer is handed over
    }
    const mp3::CutOutcome<void> flushed = writer.Flush();
    ASSERT_FALSE(flushed.Ok());
    EXPECT_EQ(flushed.Error().kind, mp3::CutFailure::Output);
    EXPECT_EQ(flushed.Error().error, ENOSPC);
    EXPECT_EQ(flushed.Error().message, "no space left to write clip.mp3");
}

}  // namespace
