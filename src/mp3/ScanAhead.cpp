// Reading a long stretch of frames in two halves at once. Every frame
// header has to be read to number the frames, and a cut far into a song
// starts with just that; but where a stream has one bit rate throughout,
// where its middle frame starts can be foreseen to the byte. A second walk
// starts there on a thread of its own while this one walks to the middle;
// what it learned is kept only if this walk finds the middle frame exactly
// where the second one started, so it is then what one walk would have
// learned, and nothing is ever taken on trust.

#include <limits>
#include <memory>
#include <system_error>
#include <thread>

#include "mp3/SourceScan.h"

namespace mp3 {

namespace {

// Fewer frames than this are read by one walk: a second one would not pay
// for its thread.
constexpr std::uint64_t kHalvedFrames = 2048;

// How far from where the bit rate puts it a foreseen frame is looked for.
// A constant bit rate's padding keeps every frame within a byte of it.
constexpr std::uint64_t kForeseenSlack = 8;

}  // namespace

std::optional<std::uint64_t> SourceScan::ForeseeFrame(platform::SequentialReader& reader, std::uint64_t number) const
{
    // A free-format stream's padding, or a VBR stream's sizes, tell nothing.
    if (m_freeFormat || (m_tag && m_tag->vbr))
        return std::nullopt;
    const unsigned char* p = reader.At(m_framesStart, 4);
    const auto audio = p ? ParseFrameHeader(p) : std::nullopt;
    if (!audio || !Ours(*audio))
        return std::nullopt;
    // Bytes per frame: samples × bit/s ÷ 8 ÷ rate (in 64 bits up to files of terabytes).
    const std::uint64_t estimate = m_framesStart + number * SamplesPerFrame() *
                                                       std::uint64_t(audio->BitrateKbps()) * 125 /
                                                       std::uint64_t(audio->SampleRate());
    for (std::uint64_t apart = 0; apart <= kForeseenSlack; ++apart) {
        for (const bool after : {true, false}) {
            if (!after && apart > estimate - m_framesStart)
                continue;
            const std::uint64_t at = after ? estimate + apart : estimate - apart;
            if (at >= m_fileSize)
                continue;
            const auto header = ConfirmedFrame(reader, at, Confirm::AsOurs);
            if (header && header->bitrateIndex == audio->bitrateIndex)
                return at;
        }
    }
    return std::nullopt;
}

void SourceScan::ReadAhead(std::uint64_t number)
{
    const std::uint64_t known = (m_found.checkpoints.size() - 1) * kCheckpointStep;
    if (m_found.frameCount || number <= known || number - known < kHalvedFrames)
        return;
    if (number == std::numeric_limits<std::uint64_t>::max()) {
        // To the end: the frames there are, as the bit rate counts them.
        const std::uint64_t perFrame = FrameSize(m_first);
        number = perFrame > 0 ? (m_fileSize - m_framesStart) / perFrame : 0;
        if (number <= known || number - known < kHalvedFrames)
            return;
    }
    const std::uint64_t middle = (known + number) / 2 / kCheckpointStep * kCheckpointStep;
    const std::uint64_t last = number / kCheckpointStep * kCheckpointStep;

    auto reader = std::make_unique<platform::SequentialReader>(m_file.Get());
    const std::optional<std::uint64_t> foreseen = ForeseeFrame(*reader, middle);
    if (!foreseen)
        return;
    WalkFindings ahead;
    ahead.firstCheckpoint = middle / kCheckpointStep;
    bool aheadRead = false;
    std::thread second;
    try {
        second = std::thread([&] {
            try {
                FrameWalk walk(*this, *reader, ahead, middle, *foreseen);
                Frame frame;
                for (;;) {
                    const CutOutcome<bool> next = walk.Next(frame);
                    if (!next)
                        return;  // nothing to keep: the cut's own walk will meet the failure
                    if (!*next || frame.number >= last)
                        break;
                }
                aheadRead = true;
            } catch (...) {
                // Out of memory, say: this walk only ever saves time.
            }
        });
    } catch (const std::system_error&) {
        return;  // no thread to be had: the cut's walk reads on alone
    }
    // Joined however this walk ends, so that the second never outlives
    // what it writes into.
    struct Joined {
        std::thread& thread;
        ~Joined()
        {
            if (thread.joinable())
                thread.join();
        }
    } joined{second};
    const CutOutcome<bool> reached = HasFrame(middle);
    second.join();
    const bool confirmed = reached && *reached && m_found.checkpoints.size() == ahead.firstCheckpoint + 1 &&
                           m_found.checkpoints.back() == *foreseen;
    if (!confirmed || !aheadRead || ahead.checkpoints.empty())
        return;
    m_found.checkpoints.insert(m_found.checkpoints.end(), ahead.checkpoints.begin() + 1, ahead.checkpoints.end());
    m_found.skipped.insert(m_found.skipped.end(), ahead.skipped.begin(), ahead.skipped.end());
    m_found.frameCount = ahead.frameCount;
}

}  // namespace mp3
