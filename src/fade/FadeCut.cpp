#include "fade/FadeCut.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <memory>
#include <vector>

#include "fade/FadeLevels.h"
#include "fade/FadePlan.h"
#include "mp3/SideInfo.h"
#include "platform/Format.h"

namespace fade {

namespace {

// "" when the faded output's level moves only the fade's way through output
// samples [from, from + count), compared with the source at the same place,
// and is below kSilentDb in the 20 ms at the cut's edge. Reads a second at
// a time and keeps only the 20 ms levels, so a fade of any length costs the
// same memory.
std::string CheckLevel(const mp3::FrameEditor::ReadDecodes& read, int channels, int rate, std::uint64_t from,
                       std::size_t count, bool rising)
{
    const char* name = rising ? "fade-in" : "fade-out";
    const std::size_t window = static_cast<std::size_t>(MakeFadeShape(0, rate, 0, 0).windowSamples);
    // The fade-out's windows end at the cut's end, so its last window is whole.
    const std::size_t skip = rising ? 0 : count % window;
    const std::size_t frames = count - skip;
    constexpr std::size_t kWindowsPerRead = 50;
    std::vector<std::optional<double>> levels;
    std::vector<std::int16_t> faded, original;
    for (std::size_t done = 0; done < frames;) {
        const std::size_t n = std::min(frames - done, window * kWindowsPerRead);
        if (!read(from + skip + done, n, faded, original))
            return std::string("the ") + name + " did not decode in full";
        const auto part = RelativeLevels(faded.data(), original.data(), n, channels, window);
        levels.insert(levels.end(), part.begin(), part.end());
        done += n;
    }
    if (levels.empty())
        return "";
    char text[160];
    // The fade starts (or ends) in silence where the cut starts (or ends).
    const auto& edge = rising ? levels.front() : levels.back();
    if (edge && *edge >= kSilentDb) {
        std::snprintf(text, sizeof text, "the cut's %s 20 ms are not silent (%.1f dB)", rising ? "first" : "last", *edge);
        return text;
    }
    const auto against = FirstLevelAgainst(levels, rising, LevelToleranceDb(std::int64_t(count)));
    if (!against)
        return "";
    std::snprintf(text, sizeof text, "the %s's level goes the wrong way (%.1f dB) in the 20 ms from %s", name,
                  levels[*against].value_or(0.0),
                  platform::SecondsText(std::uint64_t(from + skip + *against * window), rate).c_str());
    return text;
}

struct FadeState {
    FadeRequest request;
    FadeShape shape;
    int rate = 0;
};

std::vector<mp3::SampleRange> FadeRanges(const FadeShape& s)
{
    std::vector<mp3::SampleRange> ranges;
    if (s.fadeIn > 0)
        ranges.push_back({0, s.fadeIn});
    if (s.fadeOut > 0)
        ranges.push_back({s.cutSamples - s.fadeOut, s.cutSamples});
    return ranges;
}

}  // namespace

std::optional<std::string> ParseFadeSeconds(std::string_view option, std::string_view text, mp3::CutTime& out)
{
    const std::string name(option);
    if (!text.empty() && text.front() == '-')
        return name + " must not be negative (" + std::string(text) + ")";
    const auto parsed = mp3::ParseCutTime(text);
    if (!parsed)
        return name + " takes seconds, such as 1.5 or 0:02.250 (not \"" + std::string(text) + "\")";
    out = *parsed;
    return std::nullopt;
}

std::string CheckFades(const FadeRequest& fades, const mp3::CutTime& start, const mp3::CutTime& end, int sampleRate)
{
    const auto from = static_cast<std::int64_t>(start.ToSample(sampleRate));
    const auto to = static_cast<std::int64_t>(end.ToSample(sampleRate));
    if (from >= to)
        return "";
    const auto in = static_cast<std::int64_t>(fades.fadeIn.ToSample(sampleRate));
    const auto out = static_cast<std::int64_t>(fades.fadeOut.ToSample(sampleRate));
    if (in + out > to - from)
        return "--fade-in and --fade-out together (" +
               platform::SecondsText(fades.fadeIn.numerator, fades.fadeIn.denominator) + " + " +
               platform::SecondsText(fades.fadeOut.numerator, fades.fadeOut.denominator) +
               ") are longer than the cut (" + platform::SecondsText(std::uint64_t(to - from), sampleRate) + ")";
    const std::int64_t shortest = MinimumFadeSamples(MakeFadeShape(to - from, sampleRate, 0, 0));
    for (const auto& [name, samples] : {std::pair{"--fade-in", in}, std::pair{"--fade-out", out}}) {
        if (samples > 0 && samples < shortest) {
            // Rounded up to the millisecond, so that the figure shown is enough.
            const std::int64_t ms = (shortest * 1000 + sampleRate - 1) / sampleRate;
            char text[160];
            std::snprintf(text, sizeof text, "%s must be 0 or at least %" PRId64 ".%03" PRId64 " s at %d Hz", name,
                          ms / 1000, ms % 1000, sampleRate);
            return text;
        }
    }
    return "";
}

mp3::FrameEditor MakeFadeEditor(const FadeRequest& fades)
{
    auto state = std::make_shared<FadeState>();
    state->request = fades;

    mp3::FrameEditor editor;
    editor.ranges = [state](const mp3::CutPlan& plan) {
        const auto n = static_cast<std::int64_t>(plan.OutputSamples());
        const auto in = std::min(n, static_cast<std::int64_t>(state->request.fadeIn.ToSample(plan.sampleRate)));
        // Each fade is rounded to samples on its own; together they still fit.
        const auto out = std::min(n - in, static_cast<std::int64_t>(state->request.fadeOut.ToSample(plan.sampleRate)));
        state->shape = MakeFadeShape(n, plan.sampleRate, in, out);
        state->rate = plan.sampleRate;
        return FadeRanges(state->shape);
    };
    editor.edit = [state](mp3::EditableFrame& frame) {
        if (frame.built)
            return;
        for (int g = 0; g < frame.side.granules; ++g) {
            const int steps = FadeSteps(state->shape, frame.granuleOutputStart[g]);
            if (steps == 0)
                continue;
            // Every channel by the same steps: in mid/side stereo the two
            // channels are sum and difference, and only equal gains keep
            // the picture where it was.
            for (int c = 0; c < frame.side.channels; ++c) {
                const mp3::GranuleChannel& gc = frame.side.gr[g][c];
                mp3::SetGlobalGain(frame.bytes, gc, static_cast<std::uint8_t>(std::max(0, gc.globalGain - steps)));
            }
        }
    };
    editor.unverified = [state](const mp3::CutPlan&) { return FadeRanges(state->shape); };
    editor.checkSamples = [state](const mp3::FrameEditor::ReadDecodes& read, const mp3::CutPlan& plan) -> std::string {
        const FadeShape& s = state->shape;
        if (s.fadeIn > 0) {
            std::string why =
                CheckLevel(read, plan.channels, plan.sampleRate, 0, static_cast<std::size_t>(s.fadeIn), true);
            if (!why.empty())
                return why;
        }
        if (s.fadeOut > 0) {
            const auto from = static_cast<std::uint64_t>(s.cutSamples - s.fadeOut);
            return CheckLevel(read, plan.channels, plan.sampleRate, from, static_cast<std::size_t>(s.fadeOut), false);
        }
        return "";
    };
    return editor;
}

}  // namespace fade
