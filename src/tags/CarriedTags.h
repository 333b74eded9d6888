#pragma once
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace tags {

// The source's tags as they should stand in a cut made from it.
struct CarriedTags {
    // For the head of the cut, before the first frame: the source's leading
    // ID3v2 tag with title, artist, album, cover art and every other frame
    // kept, except the ones that describe the whole song's length, timing or
    // loudness (TLEN, ReplayGain, and any other that a cut makes wrong),
    // rendered with TagLib in the source's version (ID3v2.3 or 2.4); the
    // text items of a trailing APEv2 tag are merged into it. Empty when there
    // is nothing to carry.
    std::vector<unsigned char> leading;
    // For the very end of the cut: the source's 128-byte ID3v1 block, as it
    // stands. Empty when the source has none.
    std::vector<unsigned char> trailing;
    // What was left out and why, one line each (a frame too large to carry).
    std::vector<std::string> warnings;
};

// What the frames of a carried tag may cost in all, after inflating the
// compressed ones: a frame that does not fit is left out with a warning, so
// that reading, holding and writing a hostile tag stays bounded.
inline constexpr std::size_t kCarriedTagBudget = 16u << 20;

// Reads the tags of the file open at `fd` (with pread: the file offset is
// left alone; the file is never changed).
CarriedTags ReadCarriedTags(int fd);

// The same for a file named by path; nothing to carry when it cannot be opened.
CarriedTags ReadCarriedTags(const std::string& sourcePath);

// Leaves the trailing tag out, with a warning, of a cut whose Info frame and
// audio take `musicBytes` when it would cost the cut its exact length in
// ffmpeg: ffmpeg takes bytes after the audio beyond 1/16 of the Info frame's
// byte count for a second song joined on, and then plays the padding.
void FitTrailingTag(CarriedTags& carried, std::uint64_t musicBytes);

// Only the leading tag of ReadCarriedTags(sourcePath).
std::vector<unsigned char> CarriedId3v2Tag(const std::string& sourcePath);

// Says by its ID (four characters) whether a frame of the leading tag is wanted.
using FrameFilter = std::function<bool(std::string_view frameId)>;

// The leading ID3v2 tag of a file, less the frames a filter left out.
struct LeadingFrames {
    // A fresh ID3v2.3 or 2.4 header (the source's version, without an
    // extended header or footer; an ID3v2.4 tag keeps its unsynchronisation
    // flag) and the wanted frames as the source has them (an unsynchronised
    // ID3v2.3 tag decoded); an ID3v2.2 tag whole. Empty when the file has no
    // leading tag or none of its frames is wanted.
    std::vector<unsigned char> tag;
    // What the source's tag takes at the head of the file (header, body,
    // padding and footer); 0 without one.
    std::uint64_t sourceBytes = 0;
    // Wanted frames left out and why (encrypted, or past kCarriedTagBudget).
    std::vector<std::string> warnings;
};

// Walks the leading tag of the file open at `fd` as ReadCarriedTags does
// (pread only), keeping the frames `keep` accepts.
LeadingFrames ReadLeadingFrames(int fd, const FrameFilter& keep);

}  // namespace tags
