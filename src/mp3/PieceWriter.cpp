#include "mp3/PieceWriter.h"

#include <cerrno>
#include <cstring>
#include <system_error>

#include <fcntl.h>

#include "mp3/LameCrc.h"
#include "platform/FileIo.h"

namespace mp3 {

namespace {

// A few buffers, so that filling one seldom waits for the others' writes.
constexpr std::size_t kBuffers = 4;
constexpr std::size_t kBufferBytes = 256 << 10;
// The disk is set to write what was written in steps of this size.
constexpr std::uint64_t kWritebackStep = 4 << 20;

}  // namespace

PieceWriter::PieceWriter(int out, std::uint64_t outputOffset, const std::string& outputName)
    : m_out(out), m_outputName(outputName), m_buffers(new unsigned char[kBuffers * kBufferBytes]),
      m_offset(outputOffset), m_writtenBack(outputOffset)
{
    try {
        m_thread = std::thread([this] { WriteQueued(); });
    } catch (const std::system_error&) {
        // No thread to be had: each buffer is written as it fills.
    }
}

PieceWriter::~PieceWriter()
{
    if (!m_thread.joinable())
        return;
    {
        const std::lock_guard<std::mutex> lock(m_mutex);
        m_quit = true;
    }
    m_changed.notify_all();
    m_thread.join();
}

CutOutcome<unsigned char*> PieceWriter::Put(const unsigned char* bytes, std::size_t size)
{
    if (m_filled + size > kBufferBytes) {
        if (auto handed = HandOver(); !handed)
            return platform::Fail(std::move(handed).Error());
    }
    unsigned char* placed = m_buffers.get() + m_filling * kBufferBytes + m_filled;
    std::memcpy(placed, bytes, size);
    m_filled += size;
    return placed;
}

CutOutcome<void> PieceWriter::Flush()
{
    if (m_filled > 0) {
        if (auto handed = HandOver(); !handed)
            return handed;
    }
    if (m_thread.joinable()) {
        std::unique_lock<std::mutex> lock(m_mutex);
        m_changed.wait(lock, [this] { return m_queue.empty(); });
    }
    return Failed();
}

CutOutcome<void> PieceWriter::HandOver()
{
    const unsigned char* buffer = m_buffers.get() + m_filling * kBufferBytes;
    if (!m_thread.joinable()) {
        if (!WriteOut(buffer, m_filled))
            return OutputError(m_outputName, errno);
        m_filled = 0;
        return {};
    }
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        m_queue.emplace_back(m_filling, m_filled);
        m_changed.notify_all();
        // The next buffer in turn is free once fewer than all are queued.
        m_changed.wait(lock, [this] { return m_queue.size() < kBuffers; });
    }
    m_filling = (m_filling + 1) % kBuffers;
    m_filled = 0;
    return Failed();
}

CutOutcome<void> PieceWriter::Failed() const
{
    int error = 0;
    if (m_thread.joinable()) {
        const std::lock_guard<std::mutex> lock(m_mutex);
        error = m_error;
    }
    if (error != 0)
        return OutputError(m_outputName, error);
    return {};
}

bool PieceWriter::WriteOut(const unsigned char* bytes, std::size_t size)
{
    // The frames are final now (edited, their own CRCs renewed), and
    // written in order.
    m_crc = LameCrc16(bytes, size, m_crc);
    if (!platform::WriteFully(m_out, bytes, size))
        return false;
    m_offset += size;
    if (m_offset - m_writtenBack >= kWritebackStep) {
        ::sync_file_range(m_out, off_t(m_writtenBack), off_t(m_offset - m_writtenBack), SYNC_FILE_RANGE_WRITE);
        m_writtenBack = m_offset;
    }
    return true;
}

// The writing thread: writes the queued buffers in order; after a failed
// write, drops the rest, keeping the first errno.
void PieceWriter::WriteQueued()
{
    std::unique_lock<std::mutex> lock(m_mutex);
    for (;;) {
        m_changed.wait(lock, [this] { return m_quit || !m_queue.empty(); });
        if (m_quit)
            return;
        const auto [buffer, bytes] = m_queue.front();
        if (m_error == 0) {
            lock.unlock();
            const bool written = WriteOut(m_buffers.get() + buffer * kBufferBytes, bytes);
            const int error = written ? 0 : errno;
            lock.lock();
            m_error = error;
        }
        m_queue.pop_front();
        m_changed.notify_all();
    }
}

}  // namespace mp3
