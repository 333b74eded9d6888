// A soak of the real audio device on SDL's silent dummy driver: a thousand
// rounds of open, play, jump, stop and close, switching every ten rounds
// between two songs of different formats (so the sound output is reopened;
// that costs the dummy driver most of a tenth of a second, hence not every
// round) and now and then a second device opened while the first plays. Afterwards the process must
// have as many threads and open descriptors as before; no call may take
// longer than the watchdog allows; memory is LeakSanitizer's to check in the
// sanitizer build.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "CallWatchdog.h"
#include "dialog/AudioDevice.h"
#include "playback/Mp3AudioDevice.h"
#include "TestSupport.h"

using namespace dialog;

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// Most of a round is waiting for the sound output, so the sanitizer build
// runs the full thousand too (about 11 s either way).
constexpr int kRounds = 1000;

std::size_t CountEntries(const char* folder)
{
    std::size_t n = 0;
    for ([[maybe_unused]] const auto& e : fs::directory_iterator(folder))
        ++n;
    return n;
}

TEST(DeviceSoak, ThousandRoundsLeaveNoThreadNoDescriptorAndNeverStick)
{
    TempDir dir;
    ToneParams stereo;
    stereo.durationMs = 4000;
    ToneParams mono = stereo;
    mono.sampleRate = 22050;
    mono.channels = 1;
    const std::string songs[2] = {MakeToneMp3(dir / "a.mp3", stereo, {"-b", "128"}),
                                  MakeToneMp3(dir / "b.mp3", mono, {"-V2", "-m", "m"})};

    CallWatchdog dog(5s);
    const std::size_t threadsWithoutDevice = CountEntries("/proc/self/task");
    auto device = std::make_unique<playback::Mp3AudioDevice>();
    auto call = [&](const char* what, auto&& f) {
        CallWatchdog::Scope s(dog, what);
        return f();
    };

    // One warm-up round starts what lives as long as the device (the decoder
    // thread); the counts are taken after it, once the idle sound output has
    // been closed (a second after nothing plays).
    {
        const std::uint32_t id = device->Open(songs[0]);
        ASSERT_NE(id, 0u);
        device->Play(id, 0, device->LengthMs(id));
        std::this_thread::sleep_for(50ms);
        device->Close(id);
    }
    // The decoder thread lets go of the closed file a moment later, and the
    // idle output closes.
    std::this_thread::sleep_for(1500ms);
    const std::size_t threadsBefore = CountEntries("/proc/self/task");
    const std::size_t fdsBefore = CountEntries("/proc/self/fd");

    const auto start = std::chrono::steady_clock::now();
    int opened = 0;
    for (int round = 0; round < kRounds; ++round) {
        const std::string& song = songs[round / 10 % 2];
        const std::uint32_t id = call("Open", [&] { return device->Open(song); });
        ASSERT_NE(id, 0u) << "round " << round;
        ++opened;
        const std::uint32_t length = device->LengthMs(id);
        call("Play", [&] { device->Play(id, 0, length); });
        // Now and then let the output really consume audio before the jump.
        if (round % 25 == 0)
            std::this_thread::sleep_for(20ms);
        call("Play (jump)", [&] { device->Play(id, length / 2 + static_cast<std::uint32_t>(round % 1000), length); });
        ASSERT_LE(device->PositionMs(id), length) << "round " << round;
        std::uint32_t other = 0;
        if (round % 7 == 0) {
            // A second device takes the output over from the first.
            other = call("Open (second)", [&] { return device->Open(song); });
            ASSERT_NE(other, 0u);
            ++opened;
            call("Play (second)", [&] { device->Play(other, 100, 900); });
        }
        call("Stop", [&] { device->Stop(id); });
        if (round % 3 == 0)
            call("Stop (twice)", [&] { device->Stop(id); });
        // Closing the playing device, or the stopped one first.
        if (other && round % 2) {
            call("Close (second)", [&] { device->Close(other); });
            call("Close", [&] { device->Close(id); });
        } else {
            call("Close", [&] { device->Close(id); });
            call("Close (second)", [&] { device->Close(other); });
        }
        ASSERT_EQ(device->LengthMs(id), 0u) << "a closed id still answers";
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();

    // Give a thread or a file that is on its way out a moment to go, and the
    // idle output time to close.
    std::size_t threadsAfter = CountEntries("/proc/self/task");
    std::size_t fdsAfter = CountEntries("/proc/self/fd");
    for (int i = 0; i < 150 && (threadsAfter > threadsBefore || fdsAfter > fdsBefore); ++i) {
        std::this_thread::sleep_for(20ms);
        threadsAfter = CountEntries("/proc/self/task");
        fdsAfter = CountEntries("/proc/self/fd");
    }
    std::printf("soak: %d rounds, %d opens in %.1f s; threads %zu -> %zu, descriptors %zu -> %zu; longest call %lld ms\n",
                kRounds, opened, seconds, threadsBefore, threadsAfter, fdsBefore, fdsAfter,
                static_cast<long long>(dog.longest().count()));
    EXPECT_EQ(threadsAfter, threadsBefore) << "threads leaked";
    EXPECT_EQ(fdsAfter, fdsBefore) << "file descriptors leaked";

    // The device takes its threads with it.
    device.reset();
    std::size_t threadsGone = CountEntries("/proc/self/task");
    for (int i = 0; i < 50 && threadsGone > threadsWithoutDevice; ++i) {
        std::this_thread::sleep_for(20ms);
        threadsGone = CountEntries("/proc/self/task");
    }
    EXPECT_EQ(threadsGone, threadsWithoutDevice) << "the destroyed device left threads behind";
}

}  // namespace
