#include "decode/StreamDecoder.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>

#include <mpg123.h>
#include <sys/stat.h>
#include <unistd.h>

namespace decode {

struct StreamDecoder::Stream {
    int fd = -1;
    std::vector<unsigned char> head;  // read before the runs
    std::vector<ByteRun> runs;
    std::vector<std::uint64_t> runStarts;  // stream offset of each run
    std::uint64_t size = 0;
    std::uint64_t position = 0;
    // libmpg123 reads each frame as two small reads: one buffer makes a
    // long decode one system call per 64 KiB.
    std::vector<unsigned char> buffer = std::vector<unsigned char>(64 * 1024);
    std::uint64_t bufferStart = 0;
    std::size_t bufferLength = 0;

    // Fills the buffer from stream offset `at`; false on a read error.
    bool Fill(std::uint64_t at)
    {
        bufferStart = at;
        bufferLength = 0;
        auto run = std::upper_bound(runStarts.begin(), runStarts.end(), at) - 1;
        for (std::size_t i = std::size_t(run - runStarts.begin()); i < runs.size() && bufferLength < buffer.size();) {
            const std::uint64_t into = bufferStart + bufferLength - runStarts[i];
            if (into >= runs[i].length) {
                ++i;
                continue;
            }
            const std::size_t want =
                std::size_t(std::min<std::uint64_t>(runs[i].length - into, buffer.size() - bufferLength));
            const ssize_t got = ::pread(fd, buffer.data() + bufferLength, want, off_t(runs[i].offset + into));
            if (got < 0 && errno == EINTR)
                continue;
            if (got < 0)
                return false;
            if (got == 0)
                break;  // the file is shorter than the run
            bufferLength += std::size_t(got);
        }
        return true;
    }

    mpg123_ssize_t Read(unsigned char* out, std::size_t n)
    {
        std::size_t done = 0;
        if (position < head.size()) {
            done = std::min(n, std::size_t(head.size() - position));
            std::copy_n(head.data() + position, done, out);
            position += done;
        }
        while (done < n && position < size) {
            if (position < bufferStart || position >= bufferStart + bufferLength) {
                if (!Fill(position))
                    return -1;
                if (bufferLength == 0)
                    break;
            }
            const std::size_t from = std::size_t(position - bufferStart);
            const std::size_t take = std::min(n - done, bufferLength - from);
            std::copy_n(buffer.data() + from, take, out + done);
            done += take;
            position += take;
        }
        return static_cast<mpg123_ssize_t>(done);
    }
};

namespace {

mpg123_ssize_t ReadStream(void* stream, void* out, std::size_t n)
{
    return static_cast<StreamDecoder::Stream*>(stream)->Read(static_cast<unsigned char*>(out), n);
}

off_t SeekStream(void* handle, off_t offset, int whence)
{
    auto* stream = static_cast<StreamDecoder::Stream*>(handle);
    const off_t base = whence == SEEK_SET ? 0 : whence == SEEK_CUR ? off_t(stream->position) : off_t(stream->size);
    const off_t to = base + offset;
    if (to < 0)
        return -1;
    stream->position = std::uint64_t(to);
    return to;
}

void KeepStream(void*) {}

}  // namespace

std::unique_ptr<StreamDecoder> StreamDecoder::Open(int fd, std::vector<ByteRun> runs, const Options& options,
                                           std::vector<unsigned char> head)
{
    static const int init = mpg123_init();
    (void)init;
    std::unique_ptr<StreamDecoder> reader(new StreamDecoder);
    reader->m_stream = std::make_unique<Stream>();
    Stream& stream = *reader->m_stream;
    stream.fd = fd;
    stream.head = std::move(head);
    stream.size = stream.head.size();
    for (const ByteRun& run : runs) {
        if (run.length == 0)
            continue;
        stream.runStarts.push_back(stream.size);
        stream.runs.push_back(run);
        stream.size += run.length;
    }
    if (stream.runs.empty())
        return nullptr;

    int err = 0;
    reader->m_handle = mpg123_new(nullptr, &err);
    mpg123_handle* h = reader->m_handle;
    if (!h)
        return nullptr;
    long flags = MPG123_QUIET;
    if (options.infoFrameIsAudio)
        flags |= MPG123_IGNORE_INFOFRAME;
    // A length frame (TLEN) in a tag must not stand in for the real length.
    if (options.player)
        flags |= MPG123_SKIP_ID3V2 | MPG123_NO_RESYNC | MPG123_NO_FRANKENSTEIN;
    // The first frame is decoded while opening, in the format the decoder
    // prefers: floats must be that format from the start.
    if (options.floatSamples)
        flags |= MPG123_FORCE_FLOAT;
    long rate = 0;
    int encoding = 0;
    // A seek decodes 16 frames ahead of its target, so that even tiny
    // frames reaching far back for their main data get it.
    if (mpg123_param(h, options.gapless ? MPG123_ADD_FLAGS : MPG123_REMOVE_FLAGS, MPG123_GAPLESS, 0) != MPG123_OK ||
        mpg123_param(h, MPG123_ADD_FLAGS, flags, 0) != MPG123_OK ||
        mpg123_param(h, MPG123_PREFRAMES, 16, 0) != MPG123_OK ||
        mpg123_replace_reader_handle(h, &ReadStream, &SeekStream, &KeepStream) != MPG123_OK ||
        mpg123_open_handle(h, &stream) != MPG123_OK ||
        mpg123_getformat(h, &rate, &reader->m_channels, &encoding) != MPG123_OK || rate <= 0 ||
        reader->m_channels <= 0 || mpg123_format_none(h) != MPG123_OK)
        return nullptr;
    reader->m_rate = int(rate);
    const int outputEncoding = options.floatSamples ? MPG123_ENC_FLOAT_32 : MPG123_ENC_SIGNED_16;
    // One output format for the whole file, so that a sound output never
    // has to follow a change.
    if (options.player) {
        if (mpg123_format(h, rate, reader->m_channels, outputEncoding) != MPG123_OK)
            return nullptr;
        return reader;
    }
    // Every rate and channel count as the stream has them, never converted:
    // a stream whose format changes says so (MPG123_NEW_FORMAT) instead of
    // being resampled or mixed down behind the caller's back.
    const long* rates = nullptr;
    std::size_t rateCount = 0;
    mpg123_rates(&rates, &rateCount);
    for (std::size_t i = 0; i < rateCount; ++i)
        if (mpg123_format(h, rates[i], MPG123_MONO | MPG123_STEREO, outputEncoding) != MPG123_OK)
            return nullptr;
    return reader;
}

std::unique_ptr<StreamDecoder> StreamDecoder::OpenFile(int fd, const Options& options)
{
    struct stat st {};
    if (::fstat(fd, &st) != 0)
        return nullptr;
    return Open(fd, {{0, std::uint64_t(st.st_size)}}, options);
}

StreamDecoder::~StreamDecoder()
{
    if (m_handle) {
        mpg123_close(m_handle);
        mpg123_delete(m_handle);
    }
}

std::int64_t StreamDecoder::Length()
{
    return mpg123_length(m_handle);
}

bool StreamDecoder::Seek(std::uint64_t sample)
{
    return mpg123_seek(m_handle, static_cast<off_t>(sample), SEEK_SET) >= 0;
}

std::size_t StreamDecoder::Read(std::vector<std::int16_t>& out, std::size_t n)
{
    out.resize(n * std::size_t(m_channels));
    const std::size_t got = Read(out.data(), n);
    out.resize(got * std::size_t(m_channels));
    return got;
}

std::size_t StreamDecoder::Read(std::int16_t* out, std::size_t n)
{
    return ReadFrames(reinterpret_cast<unsigned char*>(out), n, sizeof(std::int16_t));
}

std::size_t StreamDecoder::Read(float* out, std::size_t n)
{
    return ReadFrames(reinterpret_cast<unsigned char*>(out), n, sizeof(float));
}

std::size_t StreamDecoder::ReadFrames(unsigned char* out, std::size_t n, std::size_t valueBytes)
{
    const std::size_t sampleBytes = std::size_t(m_channels) * valueBytes;
    std::size_t got = 0;
    // A call may end on a format notice or a skipped frame without output;
    // a few retries get past those without spinning on a broken stream.
    for (int idle = 0; got < n && idle < 8 && !m_formatChanged;) {
        std::size_t done = 0;
        const int r = mpg123_read(m_handle, out + got * sampleBytes, (n - got) * sampleBytes, &done);
        got += done / sampleBytes;
        if (r == MPG123_NEW_FORMAT) {
            long rate = 0;
            int nowChannels = 0, encoding = 0;
            if (mpg123_getformat(m_handle, &rate, &nowChannels, &encoding) != MPG123_OK || rate != m_rate ||
                nowChannels != m_channels)
                m_formatChanged = true;
            continue;
        }
        if (r == MPG123_DONE || (r != MPG123_OK && done == 0))
            break;
        idle = done == 0 ? idle + 1 : 0;
    }
    return got;
}

namespace {

// Stream properties that may not change from one frame to the next within
// one run of frames (the bitrate may: VBR).
struct FrameShape {
    int version = -1;
    int layer = -1;
    long rate = -1;
    int mode = -1;
    bool operator==(const FrameShape&) const = default;
};

bool CurrentFrameShape(mpg123_handle* h, FrameShape& shape)
{
    mpg123_frameinfo2 info{};
    if (mpg123_info2(h, &info) != MPG123_OK)
        return false;
    shape = {static_cast<int>(info.version), info.layer, info.rate, static_cast<int>(info.mode)};
    return true;
}

}  // namespace

bool StreamDecoder::StartsWithFrameRun(int count)
{
    FrameShape first;
    if (!CurrentFrameShape(m_handle, first))
        return false;
    // With resync off, each further frame must start exactly where the one
    // before ends.
    for (int i = 1; i < count; ++i) {
        const int r = mpg123_framebyframe_next(m_handle);
        if (r != MPG123_OK && r != MPG123_NEW_FORMAT)
            return false;
        FrameShape shape;
        if (!CurrentFrameShape(m_handle, shape) || !(shape == first))
            return false;
    }
    return true;
}

bool StreamDecoder::AllowResync()
{
    return mpg123_param(m_handle, MPG123_REMOVE_FLAGS, MPG123_NO_RESYNC, 0) == MPG123_OK;
}

std::int64_t StreamDecoder::ExactLength()
{
    // The encoder's delay is known only when its header was read; then that
    // header also gives the exact (gapless) sample count.
    long encoderDelay = -1;
    double unused = 0;
    const bool fromHeader =
        mpg123_getstate(m_handle, MPG123_ENC_DELAY, &encoderDelay, &unused) == MPG123_OK && encoderDelay >= 0;
    if (!fromHeader && mpg123_scan(m_handle) != MPG123_OK)
        return -1;
    return mpg123_length(m_handle);
}

}  // namespace decode
