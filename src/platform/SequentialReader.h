#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

namespace platform {

// Reads a file front to back through one fixed buffer, so that a scan of
// any length holds no more than that buffer, and no byte is read twice
// while the scan moves forward: a reader that looks a little ahead and
// then comes back (a frame's header, the next one's, then the whole frame)
// finds what it came back for still in the buffer.
class SequentialReader {
public:
    // `behind`: how far before the place last asked for the bytes stay.
    explicit SequentialReader(int fd, std::size_t bufferBytes = 256 << 10, std::size_t behind = 16 << 10);

    // `n` bytes at `offset` (n at most `behind`), valid until the next call;
    // nullptr when the file ends first or a read fails (then Failed()).
    const unsigned char* At(std::uint64_t offset, std::size_t n)
    {
        if (offset >= m_start && offset + n <= m_start + m_length)
            return m_buffer.get() + (offset - m_start);
        Refill(offset);
        return offset + n <= m_start + m_length ? m_buffer.get() + (offset - m_start) : nullptr;
    }
    bool Failed() const { return m_failed; }

private:
    void Refill(std::uint64_t offset);

    int m_fd;
    std::size_t m_size;
    std::size_t m_behind;
    std::unique_ptr<unsigned char[]> m_buffer;  // not zeroed: only bytes read are handed out
    std::uint64_t m_start = 0;
    std::size_t m_length = 0;
    bool m_failed = false;
};

}  // namespace platform
