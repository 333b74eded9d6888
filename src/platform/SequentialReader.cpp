/*
 * Serves byte ranges of a file from one buffer that slides forward, read with pread at explicit
 * offsets. At answers from the buffer when it can; Refill moves the buffer on, keeping up to
 * `behind` bytes before the asked offset.
 */
#include "platform/SequentialReader.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include <unistd.h>

namespace platform {

// The buffer is at least twice `behind`, so after the kept bytes there is room for at least as
// many new ones.
SequentialReader::SequentialReader(int fd, std::size_t bufferBytes, std::size_t behind)
    : m_fd(fd), m_size(std::max(bufferBytes, 2 * behind)), m_behind(behind), m_buffer(new unsigned char[m_size])
{
}

void SequentialReader::Refill(std::uint64_t offset)
{
    if (offset >= m_start) {
        // Forward: what lies up to `behind` before `offset` stays.
        const std::uint64_t from = std::max(m_start, offset > m_behind ? offset - m_behind : 0);
        // A jump past the buffered end keeps nothing; reading then starts at `from`, up to
        // `behind` before the offset.
        const std::size_t kept = from < m_start + m_length ? std::size_t(m_start + m_length - from) : 0;
        if (kept > 0)
            std::memmove(m_buffer.get(), m_buffer.get() + (from - m_start), kept);
        m_start = from;
        m_length = kept;
    } else {
        // Going back before the buffer discards it and reads from exactly the offset.
        m_start = offset;
        m_length = 0;
    }
    // Short reads are continued and EINTR retried; end of file stops the loop, and another error
    // sets m_failed and keeps what was read.
    while (m_length < m_size) {
        const ssize_t got = ::pread(m_fd, m_buffer.get() + m_length, m_size - m_length,
                                    static_cast<off_t>(m_start + m_length));
        if (got < 0) {
            if (errno == EINTR)
                continue;
            m_failed = true;
            break;
        }
        if (got == 0)
            break;
        m_length += std::size_t(got);
    }
}

}  // namespace platform
