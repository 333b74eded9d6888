#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace chapters {

// One chapter as a file's ID3v2 tag holds it (a CHAP frame). Times are in
// milliseconds on the timeline a listener hears: 0 is the first sample that
// plays, after the encoder delay.
struct Chapter {
    std::string id;  // its element ID (Latin-1), unique in the tag
    std::uint32_t startMs = 0;
    std::uint32_t endMs = 0;
    std::string title;  // UTF-8, from its TIT2; empty without one
    // Its other embedded frames (a subtitle, a link, a picture), each
    // rendered whole as an ID3v2.4 frame, so that a cut carries them along.
    std::vector<std::vector<unsigned char>> otherFrames;
};

// The sample a time in milliseconds falls on at `rate`: ms × rate ÷ 1000,
// rounded half up.
std::uint64_t MsToSample(std::uint64_t ms, int rate);

// Milliseconds of a sample count at `rate`, rounded half up.
std::uint64_t SampleToMs(std::uint64_t samples, int rate);

}  // namespace chapters
