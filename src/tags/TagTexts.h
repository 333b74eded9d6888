#pragma once

#include <string>
#include <vector>

namespace tags {

// A text frame a cut's tag gets in place of the source's own, e.g. a
// track's title from an album's sheet.
struct TagText {
    std::string frameId;  // an ID3v2.4 text frame ("TIT2", "TRCK", …), or "COMM" for the comment
    std::string text;     // UTF-8; empty removes the source's frame
};

// The carried tag (CarriedId3v2Tag's bytes, possibly empty) with `texts`
// replacing the frames of the same id (for "COMM": the comments without a
// description), rendered as ID3v2.4 with the new frames in UTF-8. `carried`
// unchanged when `texts` is empty.
std::vector<unsigned char> WithTagTexts(const std::vector<unsigned char>& carried,
                                        const std::vector<TagText>& texts);

}  // namespace tags
