#pragma once

#include <array>
#include <cstdint>

namespace gain {

using LameTag = std::array<unsigned char, 36>;

// The LAME tag of a stream made `steps` louder (negative: quieter): its
// peak amplitude and its two replay gains (radio, audiophile) moved to
// hold for the new level, and its count of gain steps applied since
// encoding raised by `steps`. A field that is unset stays unset.
void AdjustLameTag(LameTag& tag, int steps);

// Sets the music CRC (over the audio after the Info frame).
void SetMusicCrc(LameTag& tag, std::uint16_t crc);

// Puts `tag` into the Info frame at `frame` (its LAME tag at `offset`) and
// renews the tag's own CRC, over the frame before it.
void StoreLameTag(unsigned char* frame, std::size_t offset, const LameTag& tag);

}  // namespace gain
