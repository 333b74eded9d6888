#pragma once

// Internal to the exact cut (ExactCut.h is its interface): the output's
// frames after the Info frame, written as they are read from the source,
// and the Info frame that describes them once they are counted.

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "mp3/CutError.h"
#include "mp3/ExactCut.h"
#include "mp3/FrameDamage.h"
#include "mp3/FramePlan.h"
#include "mp3/PieceWriter.h"
#include "mp3/SourceScan.h"

namespace mp3 {

// What the written frames tell the Info frame and the check.
struct Assembly {
    std::uint16_t musicCrc = 0;    // LameCrc16 of the audio after the Info frame
    std::uint64_t audioBytes = 0;  // after the Info frame
    std::array<std::uint64_t, 100> tocOffsets{};
    bool sameBitrate = true;
    std::vector<std::uint64_t> outputCheckpoints;  // offset of output frame i·kCheckpointStep, after the Info frame
    std::uint64_t sourceEnd = 0;                   // the end of the last kept source frame
    DamageReport damage;                           // of the kept frames, and of the start ffmpeg reads otherwise
    // Frames of the source around START are damaged (see ReservoirChoice).
    bool damagedStart = false;
};

// Hands frames of the cut to the editor, when it wants them.
class Editing {
public:
    Editing(const FrameEditor& editor, const CutPlan& plan, const FramePlan& frames);
    // True when the editor wants output frame `outputIndex` of `granules` granules.
    bool Wants(std::uint64_t outputIndex, int granules) const;
    // Lets the editor change the `size` bytes of the frame at `bytes` in
    // place, then renews its CRC.
    void Edit(unsigned char* bytes, std::size_t size, std::uint64_t outputIndex, bool built) const;

private:
    std::int64_t GranuleStart(std::uint64_t outputIndex, int granule) const;

    const FrameEditor& m_editor;
    const FramePlan& m_frames;
    std::int64_t m_samplesPerFrame;
    std::int64_t m_outputLead;
    std::vector<SampleRange> m_ranges;
};

// Walks the source from well before the first kept frame to the last one,
// writing the kept frames through `writer`, the frame built to carry the
// reservoir first (made to give ffmpeg the reading of the source's first
// frames it has in the source, where damage makes that differ). `name`
// names the source in a refusal (END past the end).
CutOutcome<Assembly> AssembleFrames(SourceScan& scan, const CutPlan& plan, const FramePlan& frames,
                                    const Editing& editing, PieceWriter& writer, const std::string& name);

// The size of the Info frame the cut of `scan` starts with, whatever it holds.
std::size_t InfoFrameSize(const SourceScan& scan);

// The fresh Info frame for the assembled cut.
std::vector<unsigned char> MakeInfoFrame(const SourceScan& scan, const FramePlan& frames, const Assembly& assembly);

}  // namespace mp3
