/*
 * Reports what a saving run would work with for one MP3: its length, size, audio start and byte
 * rate, then one line per chapter and any warnings from reading the chapters. With the loudness
 * flag set, the pause options are read and the whole run is handed to LoudnessInfo, and none of
 * the other figures are printed. A file that cannot be opened, decoded or laid out refuses the
 * run; chapter trouble only warns, and the exit stays 0.
 */
#include <cstdio>

#include "chapters/ChapterFrames.h"
#include "cli/Modes.h"
#include "cli/Output.h"
#include "cli/PauseModes.h"
#include "decode/SongDecoder.h"
#include "platform/FileIo.h"
#include "save/SegmentWriter.h"

namespace cli {

const char kInfoHelp[] =
    "prints length_ms, bytes, audio_start and rate of INPUT, then a\n"
    "line per chapter: chapter=N start_ms=S end_ms=E title=T";

// What the window's save would work with: the length the player finds, the
// file's size, where its audio starts and the proportional cut's rate.
int RunInfo(const Call& call)
{
    const std::string& input = call.values[0];
    if (call.options.pauses.loudness) {
        PauseOptions options;
        std::string error;
        if (!ReadPauseOptions(call.options.pauses, options, error))
            return Refuse(error);
        return LoudnessInfo(input, options);
    }
    int error = 0;
    const platform::FileDescriptor file = platform::OpenRegularFile(input, error);
    // The decoder is only tried on a file that opened; otherwise it stays null, and the check
    // below turns that into the refusal.
    const auto decoder = file.IsOpen() ? decode::SongDecoder::Open(file.Get()) : nullptr;
    const auto layout = save::ReadSourceLayout(file.Get());
    if (!decoder || !layout)
        return Refuse(input + ": not an MP3 file that can be opened");
    const std::uint32_t totalMs = decoder->LengthMs();
    std::printf("length_ms=%u bytes=%llu audio_start=%u rate=%llu\n", totalMs,
                static_cast<unsigned long long>(layout->fileBytes), layout->audioStart,
                static_cast<unsigned long long>(save::ByteRate(*layout, totalMs)));
    const chapters::ChapterRead read = chapters::ReadChapters(file.Get());
    for (std::size_t i = 0; i < read.chapters.size(); ++i) {
        const chapters::Chapter& chapter = read.chapters[i];
        // Chapters print numbered from 1 (index i + 1), with each title passed through Printable
        // first.
        std::printf("chapter=%zu start_ms=%u end_ms=%u title=%s\n", i + 1, chapter.startMs, chapter.endMs,
                    Printable(chapter.title).c_str());
    }
    for (const std::string& repair : read.repairs)
        Say(Printable("warning: " + input + ": " + repair));
    if (!read.ok)
        Say(Printable("warning: " + input + ": its chapters cannot be read: " + read.error));
    return 0;
}

}  // namespace cli
