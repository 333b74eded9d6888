#include "Mp3Decoder.h"

#include <mpg123.h>

#include <cstdio>
#include <mutex>
#include <fcntl.h>
#include <memory>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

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

// The decoder reads a frame as two small reads (header, then body); through
// a stdio buffer that is one system call per 64 KiB instead of two per frame,
// which halves the time of a scan. Only the decoding thread of the moment
// reads, so the unlocked calls are safe.
constexpr std::size_t kReadBufferBytes = 64 * 1024;

mpg123_ssize_t ReadFile(void* file, void* buffer, std::size_t bytes)
{
    FILE* f = static_cast<FILE*>(file);
    const std::size_t got = fread_unlocked(buffer, 1, bytes, f);
    return got == 0 && ferror_unlocked(f) ? -1 : static_cast<mpg123_ssize_t>(got);
}

off_t SeekFile(void* file, off_t offset, int whence)
{
    FILE* f = static_cast<FILE*>(file);
    return fseeko(f, offset, whence) == 0 ? ftello(f) : off_t(-1);
}

void CloseFile(void* file)
{
    std::fclose(static_cast<FILE*>(file));
}

}  // namespace

std::unique_ptr<Mp3Decoder> Mp3Decoder::Open(const std::string& path)
{
    // Older libmpg123 needs this once per process; newer ones ignore it.
    static std::once_flag once;
    std::call_once(once, [] { mpg123_init(); });

    std::unique_ptr<Mp3Decoder> decoder(new Mp3Decoder);
    if (!decoder->Init(path))
        return nullptr;
    return decoder;
}

bool Mp3Decoder::Init(const std::string& path)
{
    // Only a regular file can hold a song: a named pipe would wait for a
    // writer forever, and a device such as /dev/zero never ends. The check is
    // made on the descriptor that is then read, opened without waiting, so a
    // file swapped for a pipe after the check cannot slip through.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return false;
    struct stat st;
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || ::fcntl(fd, F_SETFL, 0) != 0) {
        ::close(fd);
        return false;
    }
    FILE* file = ::fdopen(fd, "rb");
    if (!file) {
        ::close(fd);
        return false;
    }
    std::setvbuf(file, nullptr, _IOFBF, kReadBufferBytes);
    // Until mpg123_open_handle takes it over, the file is ours to close.
    std::unique_ptr<FILE, int (*)(FILE*)> pending(file, &std::fclose);
    int err = MPG123_OK;
    m_handle = mpg123_new(nullptr, &err);
    if (!m_handle)
        return false;
    // ID3v2 tags are skipped unread: a length frame (TLEN) in a tag must not
    // stand in for the real length, and cover art need not be copied.
    // Resync stays off until the file has shown a run of real frames, so
    // that noise cannot pass for audio.
    const long flags = MPG123_QUIET | MPG123_GAPLESS | MPG123_SKIP_ID3V2 | MPG123_NO_RESYNC | MPG123_NO_FRANKENSTEIN;
    if (mpg123_param(m_handle, MPG123_ADD_FLAGS, flags, 0) != MPG123_OK)
        return false;
    // Layer III frames borrow bits from up to 511 bytes before them; a seek
    // must decode enough frames ahead of its target to refill that, or the
    // first frames after it come out garbled (tiny VBR frames reach far back).
    if (mpg123_param(m_handle, MPG123_PREFRAMES, 16, 0) != MPG123_OK)
        return false;
    if (mpg123_replace_reader_handle(m_handle, &ReadFile, &SeekFile, &CloseFile) != MPG123_OK)
        return false;
    // From here on mpg123_close (in the destructor) closes the file, even
    // when this open fails.
    pending.release();
    if (mpg123_open_handle(m_handle, file) != MPG123_OK)
        return false;

    long rate = 0;
    int channels = 0, encoding = 0;
    if (mpg123_getformat(m_handle, &rate, &channels, &encoding) != MPG123_OK || rate <= 0 || channels <= 0)
        return false;
    m_rate = static_cast<int>(rate);
    m_channels = channels;
    // One output format for the whole file, so that the ring buffer and the
    // sound output never have to follow a change.
    if (mpg123_format_none(m_handle) != MPG123_OK ||
        mpg123_format(m_handle, rate, channels, MPG123_ENC_SIGNED_16) != MPG123_OK)
        return false;

    if (!HasFrameRun())
        return false;
    // Real files have the odd damaged frame; now that the file has shown it
    // is MPEG audio, let the decoder skip over such frames.
    if (mpg123_param(m_handle, MPG123_REMOVE_FLAGS, MPG123_NO_RESYNC, 0) != MPG123_OK)
        return false;
    if (!DetermineLength())
        return false;
    return Seek(0);
}

bool Mp3Decoder::HasFrameRun()
{
    FrameShape first;
    if (!CurrentFrameShape(m_handle, first))
        return false;
    // The first frame has been read by mpg123_getformat; with resync off,
    // each further frame must start exactly where the one before ends.
    for (int i = 1; i < kMinConsecutiveFrames; ++i) {
        const int r = mpg123_framebyframe_next(m_handle);
        if (r != MPG123_OK && r != MPG123_NEW_FORMAT)
            return false;
        FrameShape shape;
        if (!CurrentFrameShape(m_handle, shape) || !(shape == first))
            return false;
    }
    return true;
}

bool Mp3Decoder::DetermineLength()
{
    // The encoder's delay is known only when its header was read; then that
    // header also gives the exact (gapless) sample count.
    long encoderDelay = -1;
    double unused = 0;
    const bool lengthFromHeader =
        mpg123_getstate(m_handle, MPG123_ENC_DELAY, &encoderDelay, &unused) == MPG123_OK && encoderDelay >= 0;
    if (!lengthFromHeader && mpg123_scan(m_handle) != MPG123_OK)
        return false;
    const off_t length = mpg123_length(m_handle);
    if (length <= 0)
        return false;
    m_lengthFrames = static_cast<std::uint64_t>(length);
    return true;
}

Mp3Decoder::~Mp3Decoder()
{
    if (m_handle) {
        mpg123_close(m_handle);
        mpg123_delete(m_handle);
    }
}

bool Mp3Decoder::Seek(std::uint64_t frame)
{
    if (frame > m_lengthFrames)
        frame = m_lengthFrames;
    return mpg123_seek(m_handle, static_cast<off_t>(frame), SEEK_SET) >= 0;
}

std::size_t Mp3Decoder::Read(std::int16_t* out, std::size_t maxFrames)
{
    const std::size_t bytesPerFrame = BytesPerFrame();
    // A call may end on a format notice or a skipped frame without output;
    // a few retries get past those without spinning on a broken stream.
    for (int attempt = 0; attempt < 8; ++attempt) {
        std::size_t done = 0;
        const int r = mpg123_read(m_handle, out, maxFrames * bytesPerFrame, &done);
        if (done > 0)
            return done / bytesPerFrame;
        if (r != MPG123_OK && r != MPG123_NEW_FORMAT)
            return 0;
    }
    return 0;
}
