/*
 * Renders a list of track cuts as CUE sheet text: a FILE line whenever the source changes, then
 * per track its title, exact start sample and start as a CD time.
 */
#include "split/PlanSheet.h"

#include <cstdio>
#include <filesystem>

namespace split {

namespace {

// Formats CD frames as mm:ss:ff at 75 frames a second; minutes do not wrap, e.g. 4575 frames give
// 01:01:00.
std::string CdTime(std::uint64_t frames)
{
    char text[48];
    std::snprintf(text, sizeof text, "%02llu:%02llu:%02llu", static_cast<unsigned long long>(frames / 75 / 60),
                  static_cast<unsigned long long>(frames / 75 % 60), static_cast<unsigned long long>(frames % 75));
    return text;
}

// A sheet's strings are quoted and know no escape: a quote inside becomes
// an apostrophe, a line break or other control character a blank.
std::string Quoted(std::string text)
{
    for (char& c : text) {
        if (c == '"')
            c = '\'';
        else if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F)
            c = ' ';
    }
    return "\"" + text + "\"";
}

}  // namespace

std::uint64_t SampleToCdFrames(std::uint64_t sample, int sampleRate)
{
    const auto rate = std::uint64_t(sampleRate);
    // Half-up rounding of sample × 75 / rate: at 44100 Hz, sample 44100 gives (6615000 + 44100) /
    // 88200 = 75.
    return (sample * 150 + rate) / (2 * rate);
}

std::string PlanSheet(const std::vector<TrackCut>& tracks)
{
    std::string sheet;
    const std::string* file = nullptr;
    for (std::size_t i = 0; i < tracks.size(); ++i) {
        const TrackCut& track = tracks[i];
        // Only a change from the previous track's source opens a FILE line, so a source recurring
        // after another one gets a second line.
        if (!file || track.source != *file) {
            file = &track.source;
            sheet += "FILE " + Quoted(std::filesystem::path(track.source).filename().string()) + " MP3\n";
        }
        char number[24];
        // Track numbers run through the whole sheet, not per FILE.
        std::snprintf(number, sizeof number, "%02zu", i + 1);
        sheet += std::string("  TRACK ") + number + " AUDIO\n";
        sheet += "    TITLE " + Quoted(track.title) + "\n";
        sheet += "    REM START_SAMPLE " + std::to_string(track.startSample) + "\n";
        sheet += "    INDEX 01 " + CdTime(SampleToCdFrames(track.startSample, track.sampleRate)) + "\n";
    }
    return sheet;
}

}  // namespace split
