/*
 * Runs a loudness measure for a command while two helpers watch it: a progress line drawn only
 * when standard error is a terminal, and a thread that turns the interrupt flag into a stop
 * request, which the measure sees through its stop token. The watcher polls every 10 ms. It is
 * stopped and joined before the progress line is cleared, so neither outlives the call.
 */
#include "cli/Measuring.h"

#include <chrono>
#include <cstdio>
#include <thread>

#include <unistd.h>

#include "cli/Interrupts.h"

namespace cli {

namespace {

using Clock = std::chrono::steady_clock;

// "measuring  37%  0:12 left", rewritten at most ten times a second.
class ProgressLine {
public:
    void Show(const loudness::Progress& progress)
    {
        const Clock::time_point now = Clock::now();
        // A finished pass always draws, whatever the 100 ms limit says, so the line ends on its
        // final percent.
        const bool done = progress.samplesDone >= progress.samplesTotal;
        if (m_shown && !done && now - m_last < std::chrono::milliseconds(100))
            return;
        m_last = now;
        m_shown = true;
        // Truncated, not rounded: a fraction of 0.999 shows 99%.
        const int percent = int(progress.Fraction() * 100.0);
        const double left = progress.SecondsLeft();
        char text[64] = "";
        if (left >= 0.0) {
            // Rounded to whole seconds: 75.6 s left prints 1:16. A negative estimate prints no
            // time at all.
            const long seconds = long(left + 0.5);
            std::snprintf(text, sizeof text, "  %ld:%02ld left", seconds / 60, seconds % 60);
        }
        std::fprintf(stderr, "\rmeasuring %3d%%%s\033[K", percent, text);
        std::fflush(stderr);
    }
    void Clear()
    {
        if (m_shown)
            std::fputs("\r\033[K", stderr);
    }

private:
    bool m_shown = false;
    Clock::time_point m_last;
};

}  // namespace

loudness::MeasureResult MeasureForCommand(mp3::ExactSource& source, const loudness::MeasureOptions& options)
{
    CatchInterrupts();
    std::stop_source stop;
    loudness::MeasureHooks hooks;
    hooks.stop = stop.get_token();
    ProgressLine line;
    // The progress hook is set only on a terminal; otherwise the measure gets no progress
    // callback.
    if (::isatty(STDERR_FILENO))
        hooks.progress = [&line](const loudness::Progress& progress) { line.Show(progress); };
    // A signal handler may only set a flag: this thread passes it on.
    std::jthread watch([&stop](std::stop_token done) {
        while (!done.stop_requested()) {
            if (Interrupted()) {
                stop.request_stop();
                return;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    });
    loudness::MeasureResult result = loudness::Measure(source, options, hooks);
    watch.request_stop();
    watch.join();
    line.Clear();
    return result;
}

}  // namespace cli
