// Measurements of the audio device for bench/device_bench.sh.
//
//   orvikta-bench-device length FILE [RUNS]
//       Open + LengthMs, RUNS times in this process; prints the length
//       and the median time of one open.
//   orvikta-bench-device decode FILE
//       Decodes the whole file as fast as possible through the decoder the
//       device's decoder thread uses, in the same chunks; prints the CPU time.
//   orvikta-bench-device play FILE [SECONDS]
//       Plays SECONDS (10) from the middle of the file through the device in
//       real time (the caller picks the SDL driver, e.g. dummy); prints the
//       CPU time the whole process spent on it: the cost of playing.
//   orvikta-bench-device strip-header IN OUT
//       Copies an MP3 without its first frame when that frame is the
//       encoder's Xing/Info header: the same audio, length unknown.

#include "decode/SongDecoder.h"
#include "playback/Mp3AudioDevice.h"

#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

double CpuSeconds()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    auto seconds = [](const timeval& t) { return double(t.tv_sec) + double(t.tv_usec) / 1e6; };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

double MsSince(Clock::time_point start)
{
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

int Length(const std::string& path, int runs)
{
    std::vector<double> times;
    std::uint32_t length = 0;
    for (int i = 0; i < runs; ++i) {
        playback::Mp3AudioDevice device;
        const auto start = Clock::now();
        const std::uint32_t id = device.Open(path);
        length = device.LengthMs(id);
        times.push_back(MsSince(start));
        if (id == 0) {
            std::fprintf(stderr, "cannot open %s\n", path.c_str());
            return 1;
        }
    }
    std::sort(times.begin(), times.end());
    std::printf("length_ms=%u open_ms=%.2f\n", length, times[times.size() / 2]);
    return 0;
}

int Decode(const std::string& path)
{
    const double cpu0 = CpuSeconds();
    const auto start = Clock::now();
    const auto decoder = decode::SongDecoder::Open(path);
    if (!decoder) {
        std::fprintf(stderr, "cannot open %s\n", path.c_str());
        return 1;
    }
    // The decoder thread's own chunk size, and a copy into a ring-sized
    // buffer as it does.
    constexpr std::size_t kChunk = 4608, kRing = 16384;
    const std::size_t channels = static_cast<std::size_t>(decoder->Channels());
    std::vector<std::int16_t> chunk(kChunk * channels), ring(kRing * channels);
    std::uint64_t frames = 0;
    while (const std::size_t got = decoder->Read(chunk.data(), kChunk)) {
        const std::size_t at = static_cast<std::size_t>(frames % (kRing - kChunk));
        std::memcpy(ring.data() + at * channels, chunk.data(), got * channels * sizeof(std::int16_t));
        frames += got;
    }
    const double cpu = CpuSeconds() - cpu0;
    const double audio = double(frames) / decoder->SampleRate();
    std::printf("audio_s=%.3f cpu_s=%.3f wall_s=%.3f x_realtime=%.1f\n", audio, cpu, MsSince(start) / 1000, audio / cpu);
    return frames == decoder->LengthSamples() ? 0 : 1;
}

int Play(const std::string& path, int seconds)
{
    playback::Mp3AudioDevice device;
    const std::uint32_t id = device.Open(path);
    const std::uint32_t length = device.LengthMs(id);
    if (id == 0)
        return 1;
    const std::uint32_t from = length / 2, to = std::min<std::uint32_t>(length, from + std::uint32_t(seconds) * 1000);
    const double cpu0 = CpuSeconds();
    const auto start = Clock::now();
    device.Play(id, from, to);
    while (device.PositionMs(id) < to)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    const double wall = MsSince(start) / 1000, cpu = CpuSeconds() - cpu0;
    const double audio = (to - from) / 1000.0;
    std::printf("audio_s=%.3f cpu_s=%.3f wall_s=%.3f x_realtime=%.1f\n", audio, cpu, wall, audio / cpu);
    return 0;
}

// Size of the MPEG-1/2 layer III frame whose header is at `p`, 0 if none.
std::size_t FrameBytes(const unsigned char* p)
{
    static const int kBitrates[2][16] = {{0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 0},
                                         {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160, 0}};
    static const int kRates[3] = {44100, 48000, 32000};
    if (p[0] != 0xFF || (p[1] & 0xE0) != 0xE0 || ((p[1] >> 1) & 3) != 1)
        return 0;
    const bool mpeg1 = (p[1] >> 3 & 3) == 3;
    const int bitrate = kBitrates[mpeg1 ? 0 : 1][p[2] >> 4] * 1000;
    const int rateIndex = p[2] >> 2 & 3;
    if (bitrate == 0 || rateIndex == 3)
        return 0;
    const int rate = kRates[rateIndex] >> ((p[1] >> 3 & 3) == 3 ? 0 : (p[1] >> 3 & 3) == 2 ? 1 : 2);
    return std::size_t((mpeg1 ? 144 : 72) * bitrate / rate + (p[2] >> 1 & 1));
}

int StripHeader(const std::string& in, const std::string& out)
{
    std::ifstream src(in, std::ios::binary);
    const std::vector<unsigned char> bytes{std::istreambuf_iterator<char>(src), {}};
    const std::size_t size = bytes.size() < 4 ? 0 : FrameBytes(bytes.data());
    auto has = [&](const char* magic) {
        const auto end = bytes.begin() + static_cast<std::ptrdiff_t>(std::min(size, bytes.size()));
        return std::search(bytes.begin(), end, magic, magic + 4) != end;
    };
    if (size == 0 || !(has("Xing") || has("Info"))) {
        std::fprintf(stderr, "%s does not start with an encoder header frame\n", in.c_str());
        return 1;
    }
    std::ofstream dst(out, std::ios::binary);
    dst.write(reinterpret_cast<const char*>(bytes.data() + size), std::streamsize(bytes.size() - size));
    return dst ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv)
{
    const std::string mode = argc > 1 ? argv[1] : "";
    if (mode == "length" && (argc == 3 || argc == 4))
        return Length(argv[2], argc == 4 ? std::max(1, std::atoi(argv[3])) : 1);
    if (mode == "decode" && argc == 3)
        return Decode(argv[2]);
    if (mode == "play" && (argc == 3 || argc == 4))
        return Play(argv[2], argc == 4 ? std::max(1, std::atoi(argv[3])) : 10);
    if (mode == "strip-header" && argc == 4)
        return StripHeader(argv[2], argv[3]);
    std::fprintf(stderr,
                 "usage: %s length FILE [RUNS] | decode FILE | play FILE [SECONDS] | strip-header IN OUT\n",
                 argc > 0 ? argv[0] : "orvikta-bench-device");
    return 2;
}
