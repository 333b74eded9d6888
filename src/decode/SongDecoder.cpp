#include "decode/SongDecoder.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "decode/StreamDecoder.h"

namespace decode {

std::unique_ptr<SongDecoder> SongDecoder::Open(const std::string& path)
{
    std::unique_ptr<SongDecoder> decoder(new SongDecoder);
    if (!decoder->Init(path))
        return nullptr;
    return decoder;
}

bool SongDecoder::Init(const std::string& path)
{
    // Only a regular file can hold a song: a named pipe would wait for a
    // writer forever, and a device such as /dev/zero never ends. The check is
    // made on the descriptor that is then read, opened without waiting, so a
    // file swapped for a pipe after the check cannot slip through.
    m_fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (m_fd < 0)
        return false;
    struct stat st;
    if (::fstat(m_fd, &st) != 0 || !S_ISREG(st.st_mode) || ::fcntl(m_fd, F_SETFL, 0) != 0)
        return false;
    decode::StreamDecoder::Options options;
    options.player = true;
    m_reader = decode::StreamDecoder::OpenFile(m_fd, options);
    if (!m_reader)
        return false;
    m_rate = m_reader->Rate();
    m_channels = m_reader->Channels();
    // Real files have the odd damaged frame; once the file has shown it is
    // MPEG audio, the decoder may skip over such frames.
    if (!m_reader->StartsWithFrameRun(kMinConsecutiveFrames) || !m_reader->AllowResync())
        return false;
    const std::int64_t length = m_reader->ExactLength();
    if (length <= 0)
        return false;
    m_lengthFrames = static_cast<std::uint64_t>(length);
    return Seek(0);
}

SongDecoder::~SongDecoder()
{
    m_reader.reset();
    if (m_fd >= 0)
        ::close(m_fd);
}

bool SongDecoder::Seek(std::uint64_t frame)
{
    if (frame > m_lengthFrames)
        frame = m_lengthFrames;
    return m_reader->Seek(frame);
}

std::size_t SongDecoder::Read(std::int16_t* out, std::size_t maxFrames)
{
    return m_reader->Read(out, maxFrames);
}

}  // namespace decode
