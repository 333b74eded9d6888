// The sound output's threads at the moments where they meet: a play refused
// while the decoder thread is reading for the one before, and a range that
// ends early while the callback hands out its last frames.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>

#include "AudioOutput.h"
#include "Mp3Decoder.h"
#include "TestSupport.h"

using namespace std::chrono_literals;
using Step = AudioOutput::Step;

namespace {

// A flag one thread raises and another waits for, a bounded time.
class Signal {
public:
    void Raise()
    {
        std::lock_guard lock(m_mutex);
        m_raised = true;
        m_cv.notify_all();
    }
    bool Raised()
    {
        std::lock_guard lock(m_mutex);
        return m_raised;
    }
    bool WaitFor(std::chrono::milliseconds limit)
    {
        std::unique_lock lock(m_mutex);
        return m_cv.wait_for(lock, limit, [&] { return m_raised; });
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_cv;
    bool m_raised = false;
};

class AudioOutputTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        s_dir = new TempDir;
        ToneSpec tone;
        tone.durationMs = 2000;
        MakeToneMp3(*s_dir / "stereo.mp3", tone, {"-b", "128"});
        tone.channels = 1;
        MakeToneMp3(*s_dir / "mono.mp3", tone, {"-b", "64", "-m", "m"});
        // Its header promises 2 s; half of the bytes are there.
        auto bytes = ReadBytes(*s_dir / "stereo.mp3");
        bytes.resize(bytes.size() / 2);
        WriteBytes(*s_dir / "short.mp3", bytes);
    }
    static void TearDownTestSuite()
    {
        delete s_dir;
        s_dir = nullptr;
    }
    static std::shared_ptr<Mp3Decoder> Open(const char* name)
    {
        std::shared_ptr<Mp3Decoder> d = Mp3Decoder::Open(*s_dir / name);
        EXPECT_TRUE(d) << name;
        return d;
    }
    static TempDir* s_dir;
};
TempDir* AudioOutputTest::s_dir = nullptr;

TEST_F(AudioOutputTest, APlayRefusedDuringADecoderReadVoidsThatRead)
{
    const auto stereo = Open("stereo.mp3");
    const auto mono = Open("mono.mp3");
    ASSERT_TRUE(stereo && mono);
    // Declared before the output: its threads may reach the hook until it is gone.
    std::atomic<bool> armed{true}, refusing{false};
    std::atomic<int> writesAfter{0};
    Signal reading, refused, asleep;
    AudioOutput output;
    output.SetStepHookForTest([&](Step step) {
        if (step == Step::OpenDevice)
            return !refusing.load();
        if (step == Step::AfterRead && armed.exchange(false)) {
            // Held here, back from a read but not yet locked, while the
            // owner's thread tries to play another song.
            reading.Raise();
            refused.WaitFor(10s);
        } else if (refused.Raised() && step == Step::RingWrite) {
            ++writesAfter;
        } else if (refused.Raised() && step == Step::Sleep) {
            asleep.Raise();
        }
        return true;
    });
    ASSERT_TRUE(output.Play(stereo, 0, stereo->LengthFrames()));
    ASSERT_TRUE(reading.WaitFor(10s));
    // The output for a mono song is refused after its ring has been made;
    // the stereo read in hand must not go into it.
    refusing = true;
    EXPECT_FALSE(output.Play(mono, 0, mono->LengthFrames()));
    refused.Raise();
    ASSERT_TRUE(asleep.WaitFor(10s)) << "the decoder thread never went back to sleep";
    EXPECT_EQ(writesAfter, 0) << "a read of the play before went into the new ring";
}

TEST_F(AudioOutputTest, ARangeThatEndsEarlyEndsThePlayWhateverTheCallbackWasDoing)
{
    const auto shortSong = Open("short.mp3");
    ASSERT_TRUE(shortSong);
    // The decoder thread finds the end of the stream and waits until the
    // callback is handing out the last frames; the callback, holding them
    // against the old limit, waits (briefly) for the range to be shortened
    // and the decoder thread to look at what was handed out.
    Signal ending, lastFrames, shrunk, decoderLooked, rested;
    std::atomic<int> sleepsAfterShrink{0};
    AudioOutput output;
    output.SetStepHookForTest([&](Step step) {
        switch (step) {
        case Step::StreamEnding:
            ending.Raise();
            lastFrames.WaitFor(5s);
            break;
        case Step::LimitShrunk: shrunk.Raise(); break;
        case Step::LastFrames:
            if (ending.Raised() && !lastFrames.Raised()) {
                lastFrames.Raise();
                shrunk.WaitFor(300ms);
                decoderLooked.WaitFor(300ms);
            }
            break;
        case Step::Sleep:
            // The first wait after the shortening may end at once on a nudge
            // that came while the decoder thread was held up; the second is
            // the one that lasts.
            if (shrunk.Raised() && ++sleepsAfterShrink == 2)
                decoderLooked.Raise();
            break;
        case Step::Rest: rested.Raise(); break;
        default: break;
        }
        return true;
    });
    ASSERT_TRUE(output.Play(shortSong, 0, shortSong->LengthFrames()));
    EXPECT_TRUE(rested.WaitFor(10s)) << "the play never ended: silence plays on";
    EXPECT_TRUE(lastFrames.Raised());
    EXPECT_TRUE(output.RanOutOfStream());
    EXPECT_LT(output.PositionFrames(), shortSong->LengthFrames());
    output.Stop();
}

}  // namespace
