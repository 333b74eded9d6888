#include "gain/FrameGains.h"

#include "mp3/SideInfo.h"

namespace gain {

int EditFrameGains(unsigned char* frame, const mp3::FrameHeader& h, std::uint64_t firstIndex, FieldEdit& edit)
{
    const mp3::SideInfo side = mp3::ParseSideInfo(h, frame);
    bool changed = false;
    std::uint64_t index = firstIndex;
    for (int g = 0; g < side.granules; ++g) {
        for (int c = 0; c < side.channels; ++c, ++index) {
            const mp3::GranuleChannel& gc = side.gr[g][c];
            const std::uint8_t value = edit.Edit(index, c, gc.globalGain);
            if (value != gc.globalGain) {
                mp3::SetGlobalGain(frame, gc, value);
                changed = true;
            }
        }
    }
    if (changed)
        mp3::UpdateFrameCrc(h, frame);
    return side.granules * side.channels;
}

}  // namespace gain
