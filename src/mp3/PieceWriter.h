#pragma once

// Internal to the exact cut (ExactCut.h is its interface): how the output's
// frames after the Info frame reach the file.

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "mp3/CutError.h"

namespace mp3 {

// Writes the cut's frames at the output's offset through a few buffers in
// large writes, and keeps the LAME tag's music CRC of all it wrote. A frame
// is put in a buffer and may be edited there until the next one is put, so
// no frame is held longer than its buffer. A full buffer is written by a
// thread of its own while the next one fills, and the disk is set to write
// each few megabytes as they are done, so that the sync before naming has
// less left to wait for. Write errors name `outputName`.
class PieceWriter {
public:
    PieceWriter(int out, std::uint64_t outputOffset, const std::string& outputName);
    ~PieceWriter();
    PieceWriter(const PieceWriter&) = delete;
    PieceWriter& operator=(const PieceWriter&) = delete;

    // Copies `size` bytes (a frame: at most a few KiB) after the ones put
    // before: where the copy stands, to be changed in place until the next
    // call.
    CutOutcome<unsigned char*> Put(const unsigned char* bytes, std::size_t size);
    // Writes everything put so far, and waits until it is written.
    CutOutcome<void> Flush();
    // LameCrc16 of every byte written (everything put, once flushed).
    std::uint16_t MusicCrc() const { return m_crc; }

private:
    // Queues the buffer being filled for writing and moves on to the next.
    CutOutcome<void> HandOver();
    // Writes one buffer at the output's offset; false with errno.
    bool WriteOut(const unsigned char* bytes, std::size_t size);
    void WriteQueued();
    CutOutcome<void> Failed() const;

    int m_out;
    const std::string& m_outputName;
    std::unique_ptr<unsigned char[]> m_buffers;  // kBuffers of kBufferBytes
    std::size_t m_filling = 0;                   // the buffer being filled
    std::size_t m_filled = 0;                    // bytes in it
    // Kept by whoever writes (the writing thread, while there is one); read
    // once everything is written.
    std::uint16_t m_crc = 0;
    std::uint64_t m_offset;       // where the next buffer written goes
    std::uint64_t m_writtenBack;  // where the disk was last set to write up to

    // Between this thread and the writing one.
    mutable std::mutex m_mutex;
    std::condition_variable m_changed;
    std::deque<std::pair<std::size_t, std::size_t>> m_queue;  // (buffer, bytes), oldest first; guarded
    int m_error = 0;                                          // the first write's errno; guarded
    bool m_quit = false;                                      // guarded
    std::thread m_thread;
};

}  // namespace mp3
