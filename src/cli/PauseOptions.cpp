/*
 * Turns the pause options' command-line texts into a checked PauseOptions, and formats thresholds
 * and durations for messages. ReadPauseOptions copies the flags, then reads only the texts that
 * were given, so fields whose text is empty keep their values; it stops at the first bad value
 * with one line in error. ThresholdFor returns the given level or has the loudness code choose
 * one.
 */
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
    // The bounds are checked on the fraction's value, and out changes only when the text passes.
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
    // Only signs, digits and points reach strtod, so other forms it would take, such as exponents,
    // hex, inf or leading blanks, are refused.
    if (copy.empty() || copy.find_first_not_of("+-.0123456789") != std::string::npos)
        return false;
    char* end = nullptr;
    const double value = std::strtod(copy.c_str(), &end);
    // strtod must use every character, and the level must be at most 0 and strictly above
    // kSilenceDb.
    if (end != copy.c_str() + copy.size() || !std::isfinite(value) || value > 0.0 || value <= loudness::kSilenceDb)
        return false;
    out = float(value);
    return true;
}

}  // namespace

bool ReadPauseOptions(const PauseTexts& given, PauseOptions& options, std::string& error)
{
    options.dryRun = given.dryRun;
    options.trim = given.trim;
    auto refuse = [&error](const char* name, const std::string& value, const char* wants) {
        error = std::string(name) + " takes " + wants + ", not \"" + value + "\"";
        return false;
    };
    // An empty text or auto leaves thresholdDb unset, which ThresholdFor takes as a request to
    // choose one from the recording.
    if (!given.threshold.empty() && given.threshold != "auto") {
        float level = 0.0f;
        if (!ReadLevel(given.threshold, level))
            return refuse("--threshold", given.threshold,
                          "a level in dBFS above -120 and at most 0 (such as -45.5), or auto");
        options.thresholdDb = level;
    }
    if (!given.minSilence.empty() && !ReadSeconds(given.minSilence, 0.05, 3600, options.minSilence))
        return refuse("--min-silence", given.minSilence, "seconds from 0.05 to 3600 (such as 2 or 1.5)");
    if (!given.minTrack.empty() && !ReadSeconds(given.minTrack, 0, 86400, options.minTrack))
        return refuse("--min-track", given.minTrack, "seconds from 0 to 86400");
    if (!given.leadIn.empty() && !ReadSeconds(given.leadIn, 0, 60, options.leadIn))
        return refuse("--lead-in", given.leadIn, "seconds from 0 to 60");
    if (!given.nearPause.empty()) {
        mp3::CutTime near;
        if (!ReadSeconds(given.nearPause, 0, 86400, near))
            return refuse("--near-pause", given.nearPause, "seconds from 0 to 86400");
        options.nearPause = near;
    }
    return true;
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
    // Each step of the denominator above 10 adds a decimal, up to 9. Denominators 1 and 10 give
    // one decimal and 1000 gives three, so 1500/1000 prints "1.500 s".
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
