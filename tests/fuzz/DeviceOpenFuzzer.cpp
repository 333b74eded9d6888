// Opening a file in the audio device: whatever the bytes, Open either
// refuses (id 0, every status 0) or gives a device with a length and a
// position of 0 that closes cleanly. The decoder that the device's thread
// drives then reads, seeks to the middle and to the end, and reads again.

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>
#include <vector>

#include "decode/SongDecoder.h"
#include "dialog/AudioDevice.h"
#include "playback/Mp3AudioDevice.h"

using namespace dialog;

namespace fs = std::filesystem;

namespace {

void Check(bool ok, const char* what)
{
    if (!ok) {
        std::fprintf(stderr, "%s\n", what);
        std::abort();
    }
}

std::string InputPath()
{
    const char* shm = "/dev/shm";
    std::string tmpl = (fs::exists(shm) ? std::string(shm) : fs::temp_directory_path().string()) + "/orvikta-fuzz-XXXXXX";
    Check(::mkdtemp(tmpl.data()) != nullptr, "mkdtemp failed");
    static std::string dir = tmpl;
    std::atexit([] {
        std::error_code ec;
        fs::remove_all(dir, ec);
    });
    return tmpl + "/input.mp3";
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static const std::string path = InputPath();
    static playback::Mp3AudioDevice* device = std::make_unique<playback::Mp3AudioDevice>().release();
    {
        std::ofstream o(path, std::ios::binary | std::ios::trunc);
        o.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    }

    const std::uint32_t id = device->Open(path);
    const std::uint32_t length = device->LengthMs(id);
    const std::uint32_t position = device->PositionMs(id);
    Check(position == 0, "a device that never played reports a position");
    if (id == 0)
        Check(length == 0, "a refused open reports a length");
    device->Close(id);
    Check(device->LengthMs(id) == 0, "a closed device still answers");

    auto decoder = decode::SongDecoder::Open(path);
    Check((decoder != nullptr) == (id != 0), "the device and its decoder disagree about the file");
    if (!decoder)
        return 0;
    Check(decoder->LengthSamples() > 0 && decoder->SampleRate() > 0 && decoder->Channels() > 0,
          "an opened file has no length or format");
    std::vector<std::int16_t> pcm(1152 * 2 * std::size_t(decoder->Channels()));
    const std::size_t frames = pcm.size() / std::size_t(decoder->Channels());
    decoder->Read(pcm.data(), frames);
    decoder->Seek(decoder->LengthSamples() / 2);
    Check(decoder->Read(pcm.data(), frames) <= frames, "Read wrote more than it was given");
    decoder->Seek(decoder->LengthSamples());
    Check(decoder->Read(pcm.data(), frames) <= frames, "Read wrote more than it was given");
    return 0;
}
