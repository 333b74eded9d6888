/*
 * Runs --split-chapters: cue::PlanChapterSplit builds an album plan from the chapters in INPUT's
 * own tag. WriteAlbum then takes it with OUTDIR and the --dry-run flag.
 */
#include "cli/AlbumOutput.h"
#include "cli/Modes.h"
#include "cue/ChapterPlan.h"

namespace cli {

const char kSplitChaptersHelp[] =
    "the same by the chapters in INPUT's ID3v2 tag (CHAP frames, in\n"
    "the order of its top-level ordered CTOC table, else by start\n"
    "time): part n runs from chapter n's start to the next one's,\n"
    "the last to the end (audio before the first chapter stays in\n"
    "part 1), named \"NN - Title.mp3\" as --cue names tracks and\n"
    "tagged with INPUT's tags, its title and n/N. A file without\n"
    "chapters, chapters that start past the end or out of order\n"
    "are refused. Example:\n"
    "  orvikta-cut --split-chapters book.mp3 ~/Books/book";

// --split-chapters [--dry-run] INPUT OUTDIR
int RunSplitChapters(const Call& call)
{
    // No option value is read here; besides INPUT and OUTDIR, only the dry-run flag reaches
    // WriteAlbum.
    return WriteAlbum(cue::PlanChapterSplit(call.values[0]), call.values[1], call, call.options.pauses.dryRun);
}

}  // namespace cli
