// The sound output's threads at the moments where they meet: a play refused
// while the decoder thread is reading for the one before, and a range that
// ends early while the callback hands out its last frames. Then the output
// on real time: going quiet when nothing plays, and a sound output that goes
// away while playing and comes back. Those record through SDL's `disk`
// driver, which writes what it is given to a file, so the test sees when
// sound goes out; the silent stand-in (`dummy`) writes nothing.

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <thread>

#include "decode/SongDecoder.h"
#include "playback/AudioOutput.h"
#include "playback/AudioOutputTesting.h"
#include "TestSupport.h"

using namespace std::chrono_literals;
using Step = playback::AudioOutputStep;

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
        ToneParams tone;
        tone.durationMs = 2000;
        MakeToneMp3(*s_dir / "stereo.mp3", tone, {"-b", "128"});
        tone.durationMs = 12000;
        MakeToneMp3(*s_dir / "long.mp3", tone, {"-b", "64"});
        tone.durationMs = 2000;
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
    static std::shared_ptr<decode::SongDecoder> Open(const char* name)
    {
        std::shared_ptr<decode::SongDecoder> d = decode::SongDecoder::Open(*s_dir / name);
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
    playback::AudioOutput output;
    playback::SetAudioOutputStepHook(output, [&](Step step) {
        if (step == Step::OpenDevice)
            return !refusing.load();
        if (step == Step::AfterRead && armed.exchange(false)) {
            // Held here, back from a read but not yet locked, while the
            // owner's thread asks for another song.
            reading.Raise();
            refused.WaitFor(10s);
        } else if (refused.Raised() && step == Step::RingWrite) {
            ++writesAfter;
        } else if (refused.Raised() && step == Step::Sleep) {
            asleep.Raise();
        }
        return true;
    });
    output.Play(stereo, 0, stereo->LengthSamples());
    ASSERT_TRUE(reading.WaitFor(10s));
    // The output for a mono song is refused after its ring has been made;
    // the stereo read in hand must not go into it, and nothing plays.
    refusing = true;
    output.Play(mono, 0, mono->LengthSamples());
    refused.Raise();
    ASSERT_TRUE(asleep.WaitFor(10s)) << "the output thread never went back to sleep";
    EXPECT_EQ(writesAfter, 0) << "a read of the play before went into the new ring";
    EXPECT_EQ(output.PositionSamples(), 0u);
}

TEST_F(AudioOutputTest, ARangeThatEndsEarlyEndsThePlayWhateverTheCallbackWasDoing)
{
    const auto shortSong = Open("short.mp3");
    ASSERT_TRUE(shortSong);
    // The output thread finds the end of the stream and waits until the
    // callback is handing out the last frames; the callback, holding them
    // against the old limit, waits (briefly) for the range to be shortened
    // and the output thread to look at what was handed out.
    Signal ending, lastFrames, shrunk, decoderLooked, rested;
    std::atomic<int> sleepsAfterShrink{0};
    playback::AudioOutput output;
    playback::SetAudioOutputStepHook(output, [&](Step step) {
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
    output.Play(shortSong, 0, shortSong->LengthSamples());
    EXPECT_TRUE(rested.WaitFor(10s)) << "the play never ended: silence plays on";
    EXPECT_TRUE(lastFrames.Raised());
    EXPECT_TRUE(output.RanOutOfStream());
    EXPECT_LT(output.PositionSamples(), shortSong->LengthSamples());
    output.Stop();
}

// The output played through SDL's disk driver into a file of the test's own.
class RecordedOutputTest : public AudioOutputTest {
protected:
    void SetUp() override
    {
        m_recording = m_dir / "played.raw";
        m_driver = std::getenv("SDL_AUDIODRIVER") ? std::getenv("SDL_AUDIODRIVER") : "";
        ::setenv("SDL_AUDIODRIVER", "disk", 1);
        ::setenv("SDL_DISKAUDIOFILE", m_recording.c_str(), 1);
    }
    void TearDown() override
    {
        ::setenv("SDL_AUDIODRIVER", m_driver.c_str(), 1);
        ::unsetenv("SDL_DISKAUDIOFILE");
    }
    long long RecordedBytes() const
    {
        struct stat st {};
        return ::stat(m_recording.c_str(), &st) == 0 ? static_cast<long long>(st.st_size) : -1;
    }
    // True once the recording has grown past `bytes`, within `limit`.
    bool GrowsPast(long long bytes, std::chrono::milliseconds limit) const
    {
        const auto end = std::chrono::steady_clock::now() + limit;
        while (RecordedBytes() <= bytes) {
            if (std::chrono::steady_clock::now() > end)
                return false;
            std::this_thread::sleep_for(10ms);
        }
        return true;
    }
    // True once the recording has not grown for `still`, within `limit`.
    bool StopsGrowing(std::chrono::milliseconds still, std::chrono::milliseconds limit) const
    {
        const auto end = std::chrono::steady_clock::now() + limit;
        long long last = RecordedBytes();
        auto since = std::chrono::steady_clock::now();
        while (std::chrono::steady_clock::now() < end) {
            std::this_thread::sleep_for(20ms);
            const long long now = RecordedBytes();
            if (now != last) {
                last = now;
                since = std::chrono::steady_clock::now();
            } else if (std::chrono::steady_clock::now() - since >= still) {
                return true;
            }
        }
        return false;
    }

    TempDir m_dir;
    std::string m_recording;
    std::string m_driver;
};

// Nothing plays, after a stop or once a play has ended: SDL's pause still
// sends silence (the recording grows), so the output must be closed, and the
// position must stay where it was. The next play opens it again.
TEST_F(RecordedOutputTest, GoesQuietWhenNothingPlays)
{
    const auto song = Open("stereo.mp3");
    ASSERT_TRUE(song);
    std::atomic<int> idleCloses{0};
    playback::AudioOutput output;
    playback::SetAudioOutputStepHook(output, [&](Step step) {
        if (step == Step::IdleClose)
            ++idleCloses;
        return true;
    });
    const std::uint64_t rate = static_cast<std::uint64_t>(song->SampleRate());

    // Stopped: the position holds through the close.
    output.Play(song, 0, song->LengthSamples());
    ASSERT_TRUE(GrowsPast(0, 5s)) << "nothing was played";
    std::this_thread::sleep_for(200ms);
    output.Stop();
    const std::uint64_t stoppedAt = output.PositionSamples();
    EXPECT_TRUE(StopsGrowing(500ms, 5s)) << "the stopped output goes on sending";
    EXPECT_EQ(idleCloses, 1);
    EXPECT_EQ(output.PositionSamples(), stoppedAt);

    // A play that ran to its end: the same, at its end.
    output.Play(song, rate / 2, rate);
    ASSERT_TRUE(GrowsPast(0, 5s)) << "the next play found no output";
    EXPECT_TRUE(StopsGrowing(500ms, 5s)) << "the output goes on sending after the play ended";
    EXPECT_EQ(idleCloses, 2);
    EXPECT_EQ(output.PositionSamples(), rate);

    // A stop followed at once by a play keeps the output open.
    output.Play(song, 0, song->LengthSamples());
    output.Stop();
    output.Play(song, 0, song->LengthSamples());
    std::this_thread::sleep_for(1500ms);
    EXPECT_EQ(idleCloses, 2) << "closed while playing";
    output.Stop();
}

// When the output goes: while a play goes on (Watch notices), while
// stopped (the next Play notices), or after it was closed as idle (the next
// Play cannot open it); or it was never there (the sound server is still
// starting when the first play comes). How it comes back: at once (the
// server was back before the loss was noticed), by itself while the play
// goes on, or on the next play.
enum class Loss { WhilePlaying, WhileStopped, AfterIdleClose, NeverOpened };
enum class Return { AtOnce, WhilePlaying, OnTheNextPlay };
struct LossCase {
    const char* name;
    Loss goes;
    Return comesBack;
};
std::ostream& operator<<(std::ostream& os, const LossCase& c) { return os << c.name; }

class LostOutputTest : public RecordedOutputTest, public ::testing::WithParamInterface<LossCase> {};

TEST_P(LostOutputTest, ThePlayGoesOnAndSoundComesBackWithOneLineEachWay)
{
    const LossCase& c = GetParam();
    const auto song = Open("long.mp3");
    ASSERT_TRUE(song);
    // `removed`: SDL reports the open output removed, once. `serverDown`:
    // the default output cannot be opened. `defaultTries` counts the
    // attempts to open it, which come once the output thread has dealt with
    // a loss.
    std::atomic<bool> removed{false}, serverDown{c.goes == Loss::NeverOpened};
    std::atomic<int> defaultTries{0}, defaultOpens{0};
    playback::AudioOutput output;
    playback::SetAudioOutputStepHook(output, [&](Step step) {
        if (step == Step::DeviceCheck)
            return !removed.exchange(false);
        if (step == Step::OpenDefault) {
            ++defaultTries;
            return !serverDown.load();
        }
        if (step == Step::DefaultOpened)
            ++defaultOpens;
        return true;
    });
    std::uint64_t lastPosition = 0;
    bool wentBack = false;
    auto watch = [&] {
        output.Watch();
        const std::uint64_t position = output.PositionSamples();
        wentBack = wentBack || position < lastPosition;
        lastPosition = position;
    };
    auto watchFor = [&](std::chrono::milliseconds span) {
        const auto end = std::chrono::steady_clock::now() + span;
        while (std::chrono::steady_clock::now() < end) {
            watch();
            std::this_thread::sleep_for(20ms);
        }
    };
    auto play = [&](std::uint64_t from) {
        output.Play(song, from, song->LengthSamples());
        lastPosition = from;
    };
    // Watches until `count` has passed `before`: the output thread has tried
    // the default output again, or has it open again.
    auto watchUntilPast = [&](const std::atomic<int>& count, int before, std::chrono::seconds limit) {
        const auto end = std::chrono::steady_clock::now() + limit;
        while (count <= before && std::chrono::steady_clock::now() < end)
            watchFor(20ms);
        return count > before;
    };

    ::testing::internal::CaptureStderr();
    int triesBefore = defaultTries, opensBefore = defaultOpens;
    if (c.goes == Loss::NeverOpened) {
        play(0);
    } else {
        play(0);
        EXPECT_TRUE(GrowsPast(0, 5s)) << "nothing was played";
        watchFor(300ms);
        if (c.goes != Loss::WhilePlaying) {
            output.Stop();
            if (c.goes == Loss::AfterIdleClose) {
                EXPECT_TRUE(StopsGrowing(300ms, 5s));
            }
        }
        removed = c.goes != Loss::AfterIdleClose;
        serverDown = c.comesBack != Return::AtOnce;
        triesBefore = defaultTries;
        opensBefore = defaultOpens;
        if (c.goes == Loss::WhilePlaying)
            watch();
        else
            play(0);
    }
    ASSERT_TRUE(watchUntilPast(defaultTries, triesBefore, 10s)) << "the default output was never tried";
    const std::uint64_t atLoss = output.PositionSamples();
    if (serverDown) {
        // Silently on the real-time clock: the position runs, nothing is sent.
        const long long recorded = RecordedBytes();
        watchFor(600ms);
        EXPECT_GT(output.PositionSamples(), atLoss + static_cast<std::uint64_t>(song->SampleRate()) / 4)
            << "the position stood still while the output was missing";
        EXPECT_EQ(RecordedBytes(), recorded) << "sent to the missing output";
        serverDown = false;
    }
    if (c.comesBack == Return::OnTheNextPlay)
        play(static_cast<std::uint64_t>(song->SampleRate()));
    // Otherwise it is tried again every few seconds while the play goes on.
    ASSERT_TRUE(watchUntilPast(defaultOpens, opensBefore, 10s)) << "the default output never opened again";
    // Sound again: the reopened recording starts afresh and grows.
    EXPECT_TRUE(GrowsPast(0, 5s)) << "no sound after the output came back";
    const long long back = RecordedBytes();
    watchFor(300ms);
    EXPECT_GT(RecordedBytes(), back) << "sound came back but stopped";
    EXPECT_FALSE(wentBack) << "the position went backwards";
    output.Stop();

    const std::string err = ::testing::internal::GetCapturedStderr();
    auto count = [&](const std::string& what) {
        std::size_t n = 0;
        for (std::size_t at = err.find(what); at != std::string::npos; at = err.find(what, at + 1))
            ++n;
        return n;
    };
    // A missing output is said once per process; once it comes, as when it
    // comes back after a loss.
    const std::size_t missing = count("no sound output");
    EXPECT_EQ(count("sound output lost"), c.goes == Loss::NeverOpened ? 0u : 1u) << err;
    if (c.goes == Loss::NeverOpened)
        EXPECT_LE(missing, 1u) << err;
    else
        EXPECT_EQ(missing, 0u) << err;
    EXPECT_EQ(count("sound output is back"), 1u) << err;
    // (SDL's disk driver adds lines of its own.)
    EXPECT_EQ(count("orvikta:"), missing + (c.goes == Loss::NeverOpened ? 1u : 2u)) << "one line each way:\n" << err;
}

INSTANTIATE_TEST_SUITE_P(
    Losses, LostOutputTest,
    ::testing::Values(LossCase{"PlayingBackAtOnce", Loss::WhilePlaying, Return::AtOnce},
                      LossCase{"PlayingBackWhilePlaying", Loss::WhilePlaying, Return::WhilePlaying},
                      LossCase{"PlayingBackOnTheNextPlay", Loss::WhilePlaying, Return::OnTheNextPlay},
                      LossCase{"StoppedBackOnTheNextPlay", Loss::WhileStopped, Return::OnTheNextPlay},
                      LossCase{"IdleClosedBackWhilePlaying", Loss::AfterIdleClose, Return::WhilePlaying},
                      LossCase{"NeverOpenedThenWhilePlaying", Loss::NeverOpened, Return::WhilePlaying},
                      LossCase{"NeverOpenedThenOnTheNextPlay", Loss::NeverOpened, Return::OnTheNextPlay}),
    [](const auto& param) { return std::string(param.param.name); });

// An output that takes 200 ms to open, as a sound server that is starting
// or gone may: no call of the owner's waits for it, whether the first play
// opens it, another song needs another, a play on the stand-in tries the
// default output again, or the play is stopped while it opens. Each open is
// held until the owner's calls are made, so a call that waited would hold
// the test up until the hook gave up.
TEST_F(AudioOutputTest, NoCallWaitsForAnOutputThatIsSlowToOpen)
{
    const auto stereo = Open("stereo.mp3");
    const auto mono = Open("mono.mp3");
    ASSERT_TRUE(stereo && mono);
    std::mutex mutex;
    std::condition_variable changed;
    int opening = 0, let = 0;
    bool gaveUp = false, serverDown = false;
    playback::AudioOutput output;
    playback::SetAudioOutputStepHook(output, [&](Step step) {
        if (step == Step::OpenDefault) {
            std::lock_guard lock(mutex);
            return !serverDown;
        }
        if (step != Step::OpenDevice)
            return true;
        std::unique_lock lock(mutex);
        const int mine = ++opening;
        changed.notify_all();
        gaveUp = !changed.wait_for(lock, 10s, [&] { return let >= mine; }) || gaveUp;
        lock.unlock();
        std::this_thread::sleep_for(200ms);
        return true;
    });
    auto waitOpening = [&](int n) {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, 10s, [&] { return opening >= n; });
    };
    auto letOpen = [&](int n) {
        std::lock_guard lock(mutex);
        let = n;
        changed.notify_all();
    };

    // The first play: every call returns while its output is held.
    output.Play(stereo, 0, stereo->LengthSamples());
    ASSERT_TRUE(waitOpening(1));
    output.Watch();
    EXPECT_EQ(output.PositionSamples(), 0u);
    // Another format while the first is still opening, then a stop and a
    // play again.
    output.Play(mono, 1000, mono->LengthSamples());
    EXPECT_EQ(output.PositionSamples(), 1000u);
    output.Stop();
    output.Play(mono, 2000, mono->LengthSamples());
    letOpen(1);
    ASSERT_TRUE(waitOpening(2)) << "the mono output was never opened";
    output.Watch();
    EXPECT_EQ(output.PositionSamples(), 2000u);
    letOpen(2);
    const auto end = std::chrono::steady_clock::now() + 10s;
    while (output.PositionSamples() == 2000u && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(10ms);
    EXPECT_GT(output.PositionSamples(), 2000u) << "nothing played once the output had opened";

    // The default output goes and does not come back: the stand-in opens
    // slowly too, and so does each retry of the default output.
    {
        std::lock_guard lock(mutex);
        serverDown = true;
    }
    ::testing::internal::CaptureStderr();
    output.Play(stereo, 0, stereo->LengthSamples());  // another format: the output is reopened
    ASSERT_TRUE(waitOpening(3)) << "the stand-in was never opened";
    output.Watch();
    output.Stop();
    output.Play(stereo, 500, stereo->LengthSamples());
    EXPECT_EQ(output.PositionSamples(), 500u);
    letOpen(3);
    ASSERT_TRUE(waitOpening(4)) << "the next play did not try the default output again";
    output.Watch();
    letOpen(1000);
    output.Stop();
    ::testing::internal::GetCapturedStderr();
    std::lock_guard lock(mutex);
    EXPECT_FALSE(gaveUp) << "a call waited for an output to open";
}

}  // namespace
