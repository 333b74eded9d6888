#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace gain {

// What a lossless gain changed, kept in the file it made so that the change
// can be taken back bit for bit. Stored as text in an ID3v2 TXXX frame.
struct UndoRecord {
    // Steps added to every field since the original, in all.
    int steps = 0;
    // The number of global_gain fields the stream holds, and LameCrc16 of
    // the audio (everything after the Info frame up to the trailing tags) as
    // the change left it: a file whose audio changed since is not undone.
    std::uint64_t fields = 0;
    std::uint16_t audioCrc = 0;
    // The fields whose original value adding -steps does not give back (a
    // clamp at 0 or 255 took it), by field index, ascending.
    std::vector<std::pair<std::uint64_t, std::uint8_t>> kept;
    // The LAME tag's 36 bytes as they were, where the change rewrote them.
    std::optional<std::array<unsigned char, 36>> lameTag;
};

// The TXXX description the record is stored under.
inline constexpr const char* kUndoFrameName = "ORVIKTA_GAIN_UNDO";

std::string FormatUndoRecord(const UndoRecord& record);
// nullopt when `text` is not a record FormatUndoRecord wrote.
std::optional<UndoRecord> ParseUndoRecord(std::string_view text);

// The undo record of the long-standing command-line tool (APEv2 item, or
// TXXX, MP3GAIN_UNDO): "+003,+003,N" — the steps that undo its change, per
// channel, and whether it wrapped at 0/255 ("W") rather than clamped ("N").
// Its change clamped without record, so undoing it is exact only where
// nothing clamped.
struct LegacyUndo {
    int left = 0;
    int right = 0;
    bool wrap = false;
};
inline constexpr const char* kLegacyUndoName = "MP3GAIN_UNDO";
std::optional<LegacyUndo> ParseLegacyUndo(std::string_view text);

}  // namespace gain
