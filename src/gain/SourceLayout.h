#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "mp3/FrameHeader.h"
#include "mp3/InfoFrame.h"

namespace gain {

// Where the parts of an MP3 file lie, found from its first frame and its
// last bytes without reading the audio in between.
struct SourceLayout {
    std::uint64_t fileSize = 0;
    // The leading ID3v2 tag, [0, tagEnd); tagEnd is 0 without one.
    std::uint64_t tagEnd = 0;
    // The first frame (junk between the tag and it is part of the audio).
    std::uint64_t audioStart = 0;
    mp3::FrameHeader first;
    // The Xing/Info frame at audioStart, which holds no audio of its own.
    std::optional<mp3::InfoTag> info;
    std::uint64_t infoSize = 0;
    // The audio's frames from here (after the Info frame) ...
    std::uint64_t framesStart = 0;
    // ... up to here, where the trailing tags start.
    std::uint64_t audioEnd = 0;
    // An APEv2 tag [apeStart, apeStart + apeSize) right after the audio, and
    // an ID3v1 block after that (the last 128 bytes).
    std::uint64_t apeStart = 0;
    std::uint64_t apeSize = 0;
    bool id3v1 = false;
};

// Reads the layout of the file open at `fd`. On failure the one-line reason
// (naming `path`): not an MP3 file, layer I or II, free format.
std::optional<SourceLayout> ReadLayout(int fd, const std::string& path, std::string& error);

// True when the four bytes at `p` start a frame the gain can rewrite: layer
// III with a bit rate (free-format frames are refused as a whole).
std::optional<mp3::FrameHeader> RewritableHeader(const unsigned char* p);

// True when the bytes at `p` (`available` of them, at least 3) start a tag
// that can stand after a frame: ID3v2, ID3v1, APEv2, Lyrics3.
bool StartsTag(const unsigned char* p, std::size_t available);

// The size of the ID3v2 tag whose header is at `p` (`available` bytes
// there), its footer included; 0 when there is none.
std::uint64_t Id3v2Size(const unsigned char* p, std::size_t available);

}  // namespace gain
