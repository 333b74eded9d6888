/*
 * Reads the source's chapters, clips them to the cut and writes them into the carried leading tag;
 * the reader's repairs, any refusal and the player warnings all go to carried.warnings.
 */
#include "chapters/CarriedChapters.h"

#include "chapters/ChapterClip.h"
#include "chapters/ChapterFrames.h"
#include "chapters/ChapterTag.h"

namespace chapters {

void CarryChapters(tags::CarriedTags& carried, int sourceFd, std::uint64_t startSample, std::uint64_t endSample,
                   int rate)
{
    const ChapterRead read = ReadChapters(sourceFd);
    for (const std::string& repair : read.repairs)
        carried.warnings.push_back("chapters: " + repair);
    if (!read.ok) {
        carried.warnings.push_back("left out the chapters: " + read.error);
        return;
    }
    const std::vector<Chapter> kept = ClipChapters(read.chapters, startSample, endSample, rate);
    if (kept.empty())
        return;
    carried.leading = WithChapters(carried.leading, kept);
    // Byte 3 of an ID3v2 header is its major version; a leading tag shorter than that gives 0.
    const unsigned major = carried.leading.size() > 3 ? carried.leading[3] : 0;
    for (const std::string& warning : ReaderWarnings(kept, major))
        carried.warnings.push_back(warning);
}

}  // namespace chapters
