#include "decode/SongDecoder.h"

#include <fcntl.h>

#include "decode/StreamDecoder.h"
#include "platform/FileIo.h"

namespace decode {

std::unique_ptr<SongDecoder> SongDecoder::Open(const std::string& path)
{
    // Only a regular file can hold a song: a named pipe would wait for a
    // writer forever, and a device such as /dev/zero never ends.
    int error = 0;
    platform::FileDescriptor fd = platform::OpenRegularFile(path, error);
    std::unique_ptr<SongDecoder> decoder(new SongDecoder);
    if (!fd.IsOpen() || !decoder->Init(std::move(fd)))
        return nullptr;
    return decoder;
}

std::unique_ptr<SongDecoder> SongDecoder::Open(int fd)
{
    platform::FileDescriptor own(::fcntl(fd, F_DUPFD_CLOEXEC, 0));
    std::unique_ptr<SongDecoder> decoder(new SongDecoder);
    if (!own.IsOpen() || !platform::RegularFileSize(own.Get()) || !decoder->Init(std::move(own)))
        return nullptr;
    return decoder;
}

bool SongDecoder::Init(platform::FileDescriptor fd)
{
    m_fd = std::move(fd);
    StreamDecoder::Options options;
    options.player = true;
    m_reader = StreamDecoder::OpenFile(m_fd.Get(), options);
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
    m_lengthSamples = static_cast<std::uint64_t>(length);
    return Seek(0);
}

SongDecoder::~SongDecoder()
{
    // The reader reads through the descriptor: it goes first.
    m_reader.reset();
}

bool SongDecoder::Seek(std::uint64_t sample)
{
    if (sample > m_lengthSamples)
        sample = m_lengthSamples;
    return m_reader->Seek(sample);
}

std::size_t SongDecoder::Read(std::int16_t* out, std::size_t maxSamples)
{
    return m_reader->Read(out, maxSamples);
}

}  // namespace decode
