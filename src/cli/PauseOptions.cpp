#include "cli/PauseOptions.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "loudness/Pauses.h"

namespace cli {

namespace {

// Seconds in the --exact forms, within [min, max] (in whole seconds).
bool ReadSeconds(std::string_view text, double min, double max, mp3::CutTime& out)
{
    const auto time = mp3::ParseCutTime(text);
    if (!time)
        return false;
    const double seconds = double(time->numerator) / double(time->denominator);
    if (seconds < min || seconds > max)
        return false;
    out = *time;
    return true;
}

// A level in dBFS: a plain decimal, within the levels a map can hold.
bool ReadLevel(std::string_view text, float& out)
{
    const std::string copy(text);
    if (copy.empty() || copy.find_first_not_of("+-.0123456789") != std::string::npos)
        return false;
    char* end = nullptr;
    const double value = std::strtod(copy.c_str(), &end);
    if (end != copy.c_str() + copy.size() || !std::isfinite(value) || value > 0.0 || value <= loudness::kSilenceDb)
        return false;
    out = float(value);
    return true;
}

}  // namespace

int TakePauseOption(const std::vector<std::string_view>& args, std::size_t at, unsigned allowed,
                    PauseOptions& options, std::string& error)
{
    const std::string_view option = args[at];
    if (option == "--dry-run" && (allowed & kDryRun)) {
        options.dryRun = true;
        return 1;
    }
    if (option == "--trim-silence" && (allowed & kTrim)) {
        options.trim = true;
        return 1;
    }
    struct Valued {
        std::string_view name;
        unsigned set;
        const char* wants;
    };
    static const Valued valued[] = {
        {"--threshold", kThreshold, "a level in dBFS above -120 and at most 0 (such as -45.5), or auto"},
        {"--min-silence", kMinSilence, "seconds from 0.05 to 3600 (such as 2 or 1.5)"},
        {"--min-track", kMinTrack, "seconds from 0 to 86400"},
        {"--lead-in", kLeadIn, "seconds from 0 to 60"},
        {"--near-pause", kNearPause, "seconds from 0 to 86400"},
    };
    for (const Valued& v : valued) {
        if (option != v.name || !(allowed & v.set))
            continue;
        if (at + 1 >= args.size()) {
            error = std::string(v.name) + " needs a value: " + v.wants;
            return -1;
        }
        const std::string_view value = args[at + 1];
        bool ok = false;
        if (v.set == kThreshold) {
            float level = 0.0f;
            ok = value == "auto" || ReadLevel(value, level);
            options.thresholdDb = value == "auto" ? std::nullopt : std::optional<float>(level);
        } else if (v.set == kMinSilence) {
            ok = ReadSeconds(value, 0.05, 3600, options.minSilence);
        } else if (v.set == kMinTrack) {
            ok = ReadSeconds(value, 0, 86400, options.minTrack);
        } else if (v.set == kLeadIn) {
            ok = ReadSeconds(value, 0, 60, options.leadIn);
        } else {
            mp3::CutTime near;
            ok = ReadSeconds(value, 0, 86400, near);
            options.nearPause = near;
        }
        if (!ok) {
            error = std::string(v.name) + " takes " + v.wants + ", not \"" + std::string(value) + "\"";
            return -1;
        }
        return 2;
    }
    return 0;
}

std::string ThresholdText(float thresholdDb, bool automatic)
{
    char text[64];
    std::snprintf(text, sizeof text, "%.1f dBFS (%s)", double(thresholdDb), automatic ? "chosen automatically" : "given");
    return text;
}

std::string SecondsText(const mp3::CutTime& time)
{
    const double seconds = double(time.numerator) / double(time.denominator);
    char text[64];
    int decimals = 1;
    for (std::uint64_t d = time.denominator; d > 10 && decimals < 9; d /= 10)
        ++decimals;
    std::snprintf(text, sizeof text, "%.*f s", decimals, seconds);
    return text;
}

float ThresholdFor(const loudness::LoudnessMap& map, const PauseOptions& options, std::string* note)
{
    if (options.thresholdDb)
        return *options.thresholdDb;
    const loudness::ChosenThreshold chosen =
        loudness::ChooseThreshold(map, options.minSilence.ToSample(map.sampleRate));
    if (note) {
        char text[160];
        std::snprintf(text, sizeof text, "threshold %.1f dBFS, chosen automatically (noise floor %.1f dBFS, audio %.1f dBFS)",
                      double(chosen.thresholdDb), double(chosen.floorDb), double(chosen.programmeDb));
        *note = text;
    }
    return chosen.thresholdDb;
}

}  // namespace cli
