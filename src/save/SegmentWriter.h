#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "dialog/ClipCommands.h"
#include "dialog/DialogOps.h"
#include "mp3/FrameDamage.h"

namespace save {

// The window's save, shared with `orvikta-cut INPUT START END OUTPUT`: the
// exact cut of the range, or, where the file cannot take it, the
// proportional byte cut the window was designed with.

enum class SaveStatus {
    Saved,
    RangeRefused,   // the range check failed
    Cancelled,      // no output path was chosen; no message
    OutputExists,   // the chosen or the normalised path names an existing file
    SourceFailed,   // the source could not be copied or read
    EmptyCut,       // the range maps to 0 bytes (a rate of 0)
    OutputFailed,   // the output could not be created or written in full
};

enum class SaveMethod {
    Exact,         // the marked samples; the proportional cut when the file is the reason it cannot
    Proportional,  // the proportional byte range, whatever the file
};

struct SaveResult {
    SaveStatus status = SaveStatus::Cancelled;
    std::string message;  // what to tell the user; "" when cancelled
    dialog::MessageIcon icon = dialog::MessageIcon::Warning;
    std::string outPath;  // normalised output path, once known
    // How the bytes were made (or were being made when the save failed).
    SaveMethod method = SaveMethod::Exact;
    // Why the exact cut gave way to the proportional one; "" when it did not.
    std::string fallbackReason;
    // When the exact cut made the file: its damaged frames (see
    // mp3::DamageReport), told after the success message, and its rate.
    mp3::DamageReport damage;
    int sampleRate = 0;
    // The proportional range, when that cut made the file.
    std::uint64_t offset = 0;
    std::uint64_t bytes = 0;
};

struct SaveRequest {
    std::string sourcePath;
    // The source as the caller opened it, or -1: the save then reads it
    // through this descriptor only (which it leaves open), and the path
    // only names it, so a name given to another file meanwhile is not cut.
    int sourceFd = -1;
    std::uint32_t startMs = 0;
    std::uint32_t endMs = 0;
    std::uint32_t totalMs = 0;
    SaveMethod method = SaveMethod::Exact;
    // Asked only after the range check passed; nothing means cancelled.
    std::function<std::optional<std::string>()> chooseOutputPath;
};

// Checks the range (the save's messages), asks for the output path, refuses
// a path where anything exists, normalises the name and writes the new file:
// the exact cut of [startMs, endMs) (whole frames, a fresh Info/LAME header,
// the source's tags, decoded back and compared before it takes its name).
// Where the file is the reason the exact cut cannot be made (not layer III, a
// stream that changes format or is damaged, a length the cut counts otherwise
// than the player did, an output that does not decode as the source does),
// it saves the proportional byte range instead, through a temporary copy of
// the source that is unnamed, or removed as soon as it is made, so no save
// leaves one behind. A disk or folder that refuses the output is no reason
// to fall back: that save fails with its message. Either way the output
// appears only complete and never replaces a file, the source is only read,
// and the bytes go through the kernel or a small buffer, never whole through
// memory.
SaveResult SaveSegment(const SaveRequest& request);

// The save behind the dialog's save button (dialog::SaveCommand): the
// exact-or-fallback save of the ordered range and its message box, then a
// warning box when the cut holds frames ffmpeg plays otherwise.
std::vector<dialog::DialogMessage> SaveFromDialog(const dialog::SaveOrder& order);

// The output path as saved: the file name lower-cased (folders keep their
// case, since on this file system another case is another folder), and
// ".mp3" appended when the lower-cased path contains it nowhere.
std::string NormaliseOutputPath(const std::string& chosen);

// The temporary copy's path, for a file system without unnamed files: the
// temporary folder, then a name made of a
// clock-seeded pseudo-random r in 0…32767 as "%d%d%d" of r, r/7 and r/5.
std::string BuildTempCopyPath();
std::string TempCopyName(int r);

// Size of a leading ID3v2 tag ("ID3", version, flags, syncsafe size, plus the
// footer when flagged), or 0 when the bytes do not start with a valid one.
std::uint32_t LeadingTagSize(const unsigned char* header, std::size_t length);

struct SourceLayout {
    std::uint64_t fileBytes = 0;
    std::uint32_t audioStart = 0;  // LeadingTagSize of the file
};
// Reads only the first ten bytes; nothing when the file cannot be read.
std::optional<SourceLayout> ReadSourceLayout(const std::string& path);
// The same from a file the caller opened; nothing unless it is a regular file.
std::optional<SourceLayout> ReadSourceLayout(int fd);
// Bytes per millisecond as the save computes it: audio bytes ÷ total ms.
// 64-bit, like every offset and length below: sources pass 4 GiB.
std::uint64_t ByteRate(const SourceLayout& layout, std::uint32_t totalMs);

// The bytes a range stands for: from audioStart + startMs × rate, for
// (endMs − startMs) × rate bytes. Expects startMs ≤ endMs (the range check
// has passed); then offset + count never exceeds the file.
struct RangeBytes {
    std::uint64_t offset = 0;
    std::uint64_t count = 0;
};
RangeBytes BytesOfRange(const SourceLayout& layout, std::uint32_t startMs, std::uint32_t endMs, std::uint32_t totalMs);

// Messages of the save besides the range check.
inline constexpr const char* kMsgOutputExists = "文件已经存在，请重新指定。";
inline constexpr const char* kMsgSourceFailed = "打开文件失败，请重新保存。";
std::string OutputFailedMessage(const std::string& outPath);
std::string SavedMessage(const std::string& outPath);
// The warning after the success message: how many damaged frames the new
// file holds and what each decoder does with them.
std::string DamagedFramesMessage(const mp3::DamageReport& damage, int sampleRate);

}  // namespace save
