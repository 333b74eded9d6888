// The exact cut and its fades on outside files: whatever the bytes, the cut
// either refuses with a one-line reason and leaves no output, or writes a
// file that both decoders read to exactly the samples it promised. The input
// is the range, the fades and the check's mode, then the whole source file.
// Both decoders run in process: libmpg123, and ffmpeg's libraries (the
// decoder the cut promises to match bit for bit).

#include <fuzzer/FuzzedDataProvider.h>

#include <mpg123.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/log.h>
}

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <unistd.h>

#include "fade/FadeCut.h"
#include "mp3/ExactCut.h"
#include "mp3/FrameHeader.h"

namespace fs = std::filesystem;

namespace {

[[noreturn]] void Fail(const std::string& what)
{
    std::fprintf(stderr, "%s\n", what.c_str());
    std::abort();
}

void Check(bool ok, const std::string& what)
{
    if (!ok)
        Fail(what);
}

struct Workspace {
    Workspace()
    {
        const char* shm = "/dev/shm";
        std::string tmpl = (fs::exists(shm) ? std::string(shm) : fs::temp_directory_path().string()) +
                           "/orvikta-fuzz-XXXXXX";
        if (!::mkdtemp(tmpl.data()))
            Fail("mkdtemp failed");
        dir = tmpl;
    }
    ~Workspace()
    {
        std::error_code ec;
        fs::remove_all(dir, ec);
    }
    std::string dir;
};

// Samples per channel that libmpg123 plays, gaplessly, from `path`; -1 when it cannot.
long long Mpg123Length(const std::string& path)
{
    mpg123_handle* handle = mpg123_new(nullptr, nullptr);
    if (!handle)
        return -1;
    long long samples = -1;
    long rate = 0;
    int channels = 0, encoding = 0;
    if (mpg123_param(handle, MPG123_ADD_FLAGS, MPG123_QUIET | MPG123_GAPLESS, 0) == MPG123_OK &&
        mpg123_open(handle, path.c_str()) == MPG123_OK &&
        mpg123_getformat(handle, &rate, &channels, &encoding) == MPG123_OK && channels > 0) {
        mpg123_format_none(handle);
        mpg123_format(handle, rate, channels, MPG123_ENC_SIGNED_16);
        std::vector<unsigned char> buffer(1 << 16);
        long long bytes = 0;
        for (;;) {
            std::size_t done = 0;
            const int r = mpg123_read(handle, buffer.data(), buffer.size(), &done);
            bytes += static_cast<long long>(done);
            if (r == MPG123_DONE || (r != MPG123_OK && r != MPG123_NEW_FORMAT && done == 0))
                break;
        }
        samples = bytes / (2 * channels);
        mpg123_close(handle);
    }
    mpg123_delete(handle);
    return samples;
}

// Samples per channel that ffmpeg's libraries play from `path`, the padding
// its demuxer reads from the Info frame trimmed as the ffmpeg program trims
// it; -1 when they cannot read it. `damaged` tells whether the decoder
// rejected a frame (big_values past 288, say): it drops such a frame whole,
// where libmpg123 and the player decode what it holds.
long long FfmpegLength(const std::string& path, bool& damaged)
{
    damaged = false;
    AVFormatContext* format = nullptr;
    if (avformat_open_input(&format, path.c_str(), nullptr, nullptr) < 0)
        return -1;
    long long samples = -1;
    const AVCodec* codec = nullptr;
    const int stream = avformat_find_stream_info(format, nullptr) >= 0
                           ? av_find_best_stream(format, AVMEDIA_TYPE_AUDIO, -1, -1, &codec, 0)
                           : -1;
    AVCodecContext* context = stream >= 0 ? avcodec_alloc_context3(codec) : nullptr;
    AVPacket* packet = av_packet_alloc();
    AVFrame* frame = av_frame_alloc();
    if (context && packet && frame &&
        avcodec_parameters_to_context(context, format->streams[stream]->codecpar) >= 0 &&
        avcodec_open2(context, codec, nullptr) >= 0) {
        samples = 0;
        auto drain = [&] {
            int got = 0;
            while ((got = avcodec_receive_frame(context, frame)) >= 0)
                samples += frame->nb_samples;
            if (got != AVERROR(EAGAIN) && got != AVERROR_EOF)
                damaged = true;
        };
        while (av_read_frame(format, packet) >= 0) {
            if (packet->stream_index == stream) {
                if (avcodec_send_packet(context, packet) >= 0)
                    drain();
                else
                    damaged = true;
            }
            av_packet_unref(packet);
        }
        avcodec_send_packet(context, nullptr);
        drain();
    }
    av_frame_free(&frame);
    av_packet_free(&packet);
    avcodec_free_context(&context);
    avformat_close_input(&format);
    return samples;
}

// ffmpeg reads no free-format stream: only libmpg123 can be asked then. The
// cut's Info frame and the frame built to carry the reservoir have bit rates
// of their own; the source's frames after them tell.
bool FreeFormat(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::vector<unsigned char> head(1 << 16);
    in.read(reinterpret_cast<char*>(head.data()), static_cast<std::streamsize>(head.size()));
    head.resize(static_cast<std::size_t>(in.gcount()));
    std::size_t at = 0;
    if (head.size() >= 10 && head[0] == 'I' && head[1] == 'D' && head[2] == '3')
        at = 10 + (std::size_t(head[6]) << 21 | std::size_t(head[7]) << 14 | std::size_t(head[8]) << 7 | head[9]);
    for (int frame = 0; frame < 4 && at + 4 <= head.size(); ++frame) {
        const auto header = mp3::ParseFrameHeader(&head[at]);
        if (!header || header->bitrateIndex == 0)
            return bool(header);
        at += header->FrameBytes();
    }
    return false;
}

mp3::CutTime Millis(std::uint32_t ms)
{
    mp3::CutTime t;
    t.numerator = ms;
    t.denominator = 1000;
    return t;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static Workspace* ws = new Workspace;
    static const int cleanup = std::atexit([] { delete ws; });
    static const int init = [] {
        av_log_set_level(AV_LOG_QUIET);
        return mpg123_init();  // older libmpg123 needs it once
    }();
    (void)cleanup;
    (void)init;

    FuzzedDataProvider in(data, size);
    const std::uint32_t startMs = in.ConsumeIntegralInRange<std::uint32_t>(0, 4000);
    const std::uint32_t endMs = startMs + in.ConsumeIntegralInRange<std::uint32_t>(0, 4000);
    const bool verifyAll = in.ConsumeBool();
    const std::uint32_t fadeInMs = in.ConsumeBool() ? in.ConsumeIntegralInRange<std::uint32_t>(0, 2000) : 0;
    const std::uint32_t fadeOutMs = in.ConsumeBool() ? in.ConsumeIntegralInRange<std::uint32_t>(0, 2000) : 0;
    const std::vector<unsigned char> file = in.ConsumeRemainingBytes<unsigned char>();

    const std::string source = ws->dir + "/source.mp3";
    const std::string output = ws->dir + "/cut.mp3";
    {
        std::ofstream o(source, std::ios::binary | std::ios::trunc);
        o.write(reinterpret_cast<const char*>(file.data()), static_cast<std::streamsize>(file.size()));
    }
    std::error_code ec;
    fs::remove(output, ec);

    mp3::ExactCutRequest request;
    request.input = source;
    request.output = output;
    request.start = Millis(startMs);
    request.end = Millis(endMs);
    request.verifyAll = verifyAll;
    fade::FadeRequest fades;
    fades.fadeIn = Millis(fadeInMs);
    fades.fadeOut = Millis(fadeOutMs);
    if (fades.Any()) {
        // As the command line does: fades that do not fit are refused before the cut.
        mpg123_handle* probe = mpg123_new(nullptr, nullptr);
        long rate = 0;
        int channels = 0, encoding = 0;
        const bool opened = probe && mpg123_param(probe, MPG123_ADD_FLAGS, MPG123_QUIET, 0) == MPG123_OK &&
                            mpg123_open(probe, source.c_str()) == MPG123_OK &&
                            mpg123_getformat(probe, &rate, &channels, &encoding) == MPG123_OK;
        if (probe) {
            mpg123_close(probe);
            mpg123_delete(probe);
        }
        if (!opened || !fade::CheckFades(fades, request.start, request.end, static_cast<int>(rate)).empty())
            return 0;
        request.editor = fade::MakeFadeEditor(fades);
    }

    const mp3::ExactCutResult result = mp3::ExactCut(request);
    if (!result.ok) {
        Check(!result.message.empty() && result.message.find('\n') == std::string::npos,
              "a refusal must say why in one line: \"" + result.message + "\"");
        Check(!fs::exists(fs::symlink_status(output)), "a refused cut left an output: " + result.message);
        return 0;
    }
    const long long promised = static_cast<long long>(result.plan.OutputSamples());
    const long long byMpg123 = Mpg123Length(output);
    Check(byMpg123 == promised, "libmpg123 plays " + std::to_string(byMpg123) + " samples of a cut promising " +
                                    std::to_string(promised));
    // The cut keeps the source's frames as they are: a frame that ffmpeg's
    // decoder rejects as damaged it drops from the cut as from the source,
    // and the cut says so, with how much shorter ffmpeg plays it.
    bool damaged = false;
    if (!FreeFormat(output)) {
        const long long byFfmpeg = FfmpegLength(output, damaged);
        const long long announced = promised - static_cast<long long>(result.damage.ffmpegShortBy);
        Check(byFfmpeg == announced, "ffmpeg plays " + std::to_string(byFfmpeg) + " samples of a cut promising " +
                                         std::to_string(promised) + " less the " +
                                         std::to_string(result.damage.ffmpegShortBy) + " said to be dropped");
        Check(!damaged || result.damage.dropped > 0, "ffmpeg rejected a frame of a cut that announced none");
    }
    fs::remove(output, ec);
    return 0;
}
