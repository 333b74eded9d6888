/*
 * Finds the largest decoded sample of an MP3 by decoding it whole with libmpg123 through a
 * pread-based reader. It also turns a peak into the number of gain steps that keep it at or below
 * full scale. The reader keeps its own offset in Position, so the descriptor's file offset is
 * neither used nor moved.
 */
#include "gain/PeakScan.h"

#include <mpg123.h>

#include <cerrno>
#include <cmath>
#include <memory>
#include <vector>

#include <unistd.h>

namespace gain {

namespace {

struct Position {
    int fd;
    off_t offset;
};

mpg123_ssize_t ReadAtPosition(void* handle, void* out, size_t n)
{
    auto* at = static_cast<Position*>(handle);
    ssize_t got;
    do {
        // Retried on EINTR; 0 at end of file and any other negative result pass straight back to
        // libmpg123.
        got = ::pread(at->fd, out, n, at->offset);
    } while (got < 0 && errno == EINTR);
    if (got > 0)
        at->offset += got;
    return got;
}

off_t SeekPosition(void* handle, off_t offset, int whence)
{
    auto* at = static_cast<Position*>(handle);
    if (whence == SEEK_SET)
        at->offset = offset;
    else if (whence == SEEK_CUR)
        at->offset += offset;
    else
        return -1;  // from the end: libmpg123 then reads on without it
    return at->offset;
}

struct HandleDeleter {
    void operator()(mpg123_handle* h) const { mpg123_delete(h); }
};

}  // namespace

std::optional<double> DecodedPeak(int fd)
{
    // As a function-local static, mpg123_init runs once, and a failure is remembered for every
    // later call.
    static const bool initialised = mpg123_init() == MPG123_OK;
    if (!initialised)
        return std::nullopt;
    int err = MPG123_OK;
    std::unique_ptr<mpg123_handle, HandleDeleter> h(mpg123_new(nullptr, &err));
    if (!h)
        return std::nullopt;
    Position position{fd, 0};
    mpg123_param(h.get(), MPG123_ADD_FLAGS, MPG123_FORCE_FLOAT | MPG123_QUIET | MPG123_GAPLESS, 0);
    if (mpg123_replace_reader_handle(h.get(), ReadAtPosition, SeekPosition, nullptr) != MPG123_OK ||
        mpg123_open_handle(h.get(), &position) != MPG123_OK)
        return std::nullopt;
    long rate = 0;
    int channels = 0, encoding = 0;
    // Only float output is accepted, since the peak is compared as a magnitude against 1.0.
    if (mpg123_getformat(h.get(), &rate, &channels, &encoding) != MPG123_OK || encoding != MPG123_ENC_FLOAT_32) {
        mpg123_close(h.get());
        return std::nullopt;
    }
    // Later frames come in the first frame's format.
    mpg123_format_none(h.get());
    mpg123_format(h.get(), rate, channels, MPG123_ENC_FLOAT_32);
    std::vector<float> buffer(1 << 16);
    float peak = 0;
    for (;;) {
        size_t done = 0;
        const int status =
            mpg123_read(h.get(), reinterpret_cast<unsigned char*>(buffer.data()), buffer.size() * sizeof(float), &done);
        const std::size_t n = done / sizeof(float);
        for (std::size_t i = 0; i < n; ++i)
            peak = std::fmax(peak, std::fabs(buffer[i]));
        // Samples that come with DONE or NEW_FORMAT have already been counted above.
        if (status == MPG123_DONE)
            break;
        if (status == MPG123_NEW_FORMAT)
            continue;
        if (status != MPG123_OK) {
            mpg123_close(h.get());
            return std::nullopt;
        }
    }
    mpg123_close(h.get());
    return double(peak);
}

int StepsBelowFullScale(double peak)
{
    // A zero, negative or NaN peak counts as silence.
    if (!(peak > 0))
        return 255;
    // Each step is a quarter of a doubling: a peak of 0.5 gives floor(4·1) = 4. The 1e-9 keeps
    // such exact cases from rounding down to 3.
    return static_cast<int>(std::floor(4 * std::log2(1.0 / peak) + 1e-9));
}

}  // namespace gain
