#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "gain/SourceLayout.h"

namespace gain {

// The tags of a file whose gain changes, as far as the change concerns them:
// the ID3v2 tag at its start, kept frame for frame (raw, as they stand,
// except the frames the change replaces), and the APEv2 tag at its end.
//
// The ID3v2 frames are copied as they are, never parsed and rendered anew,
// so that a whole-file change keeps every frame it does not concern: only
// TXXX frames are read, to find the ones it replaces. (An ID3v2.2 tag, and
// an ID3v2.3 tag unsynchronised as a whole, hold their frames in a form that
// new frames cannot join: TagLib renders those as ID3v2.4 first.)

// A free-form text (ID3v2 TXXX, APEv2 item), its name upper-cased.
struct TagText {
    std::string name;
    std::string value;
};

// ReplayGain figures as a tag states them.
struct ReplayGainFigures {
    std::optional<double> trackGain, trackPeak, albumGain, albumPeak;
};

class SourceTags {
public:
    // Reads the tags of `fd` (layout from ReadLayout). nullopt with a
    // one-line reason when the ID3v2 tag cannot be rewritten (an ID3v2.2 or
    // unsynchronised ID3v2.3 tag beyond what is converted in memory).
    static std::unique_ptr<SourceTags> Read(int fd, const SourceLayout& layout, const std::string& path,
                                            std::string& error);
    ~SourceTags();

    // TXXX frames of the ID3v2 tag, then the APEv2 items.
    std::optional<std::string> Text(const std::string& upperName) const;
    ReplayGainFigures ReplayGain() const;
    bool HasId3v2() const;
    // RVA2 frames: relative volume, which a change of level makes wrong.
    bool HasRelativeVolume() const;

    struct State;
    State& Get() { return *m_state; }
    const State& Get() const { return *m_state; }

private:
    explicit SourceTags(std::unique_ptr<State> state);
    std::unique_ptr<State> m_state;
};

// What the output's tags hold besides the source's: texts set (replacing
// any of the same name, whatever its case, in either tag) and names removed.
struct TagChange {
    std::vector<TagText> set;      // written as ID3v2 TXXX frames
    std::vector<std::string> drop; // upper-case names; "REPLAYGAIN_*" style prefixes end in '*'
    // RVA2 frames (relative volume) hold the old level: left out when the level changes.
    bool dropRelativeVolume = false;
};

// Writes the output's leading ID3v2 tag at `out`'s offset: the source's
// frames that `change` keeps, copied, then room of `roomBytes` for the
// frames `change` sets (FinishLeadingTag writes them). A tag left with
// nothing is not written, unless `audioOpensWithTag` (the audio that follows
// starts with an ID3v2 tag of its own). Returns the room's offset in the
// output, or nullopt with `err`.
struct TagRoom {
    std::uint64_t offset = 0;  // where the set frames go
    std::uint64_t bytes = 0;   // the room for them, up to the end of the tag
    unsigned major = 4;
    bool none = false;         // no tag written at all (no frame kept, none set, no room)
};
std::optional<TagRoom> WriteLeadingTag(const SourceTags& tags, const TagChange& change, std::size_t roomBytes,
                                       bool audioOpensWithTag, int out, int& err);
// The frames `change` sets, rendered for the tag's version (TagLib), with
// the padding that fills the room; nullopt when they do not fit.
std::optional<std::vector<unsigned char>> RenderRoom(const TagRoom& room, const TagChange& change);
// The size of the set frames alone.
std::size_t RoomNeeded(unsigned major, const TagChange& change);
unsigned TagMajor(const SourceTags& tags);

// Writes the trailing tags at `out`'s offset: the APEv2 tag less what
// `change` drops (none when nothing is left), then the ID3v1 block.
bool WriteTrailingTags(int in, const SourceLayout& layout, const SourceTags& tags, const TagChange& change, int out,
                       int& err);

}  // namespace gain
