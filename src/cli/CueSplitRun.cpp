/*
 * Holds the usage text of the --cue mode and its runner. The runner copies the sheet path, the
 * chosen source, the text encoding and the name format from the parsed call into a
 * cue::AlbumRequest. cue::PlanAlbum turns that request into an album plan, and WriteAlbum writes
 * the plan into OUTDIR, the call's first value, or only reports it under --dry-run.
 */
#include "cli/AlbumOutput.h"
#include "cli/Modes.h"
#include "cue/AlbumPlan.h"

namespace cli {

// The usage text of --cue. It describes what the planner and writer called below are asked to do;
// the runner itself only forwards options.
const char kCueSplitHelp[] =
    "splits the album a CUE sheet describes into one exact cut per\n"
    "track, gapless: the tracks played end to end are the source,\n"
    "sample for sample. Track n runs from its INDEX 01 to the next\n"
    "track's (a pregap stays with the track before); the first\n"
    "track starts at the file's start, the last ends at its end.\n"
    "The source is the sheet's FILE, beside the sheet (an .mp3 of\n"
    "the same name stands in for a missing .wav or .flac); a sheet\n"
    "with one FILE per track is split file by file. The sheet's\n"
    "encoding: its BOM (UTF-8, UTF-16), UTF-16's zero bytes, or\n"
    "valid UTF-8; otherwise libuchardet's guess, then GB18030, Big5,\n"
    "CP932, CP949, Windows-1252 and Windows-1251 are tried, and the\n"
    "first that reads the whole sheet as plausible text (common\n"
    "characters, no stray signs or capitals inside words) is used\n"
    "and named on standard error; --cue-encoding overrides it. Data\n"
    "tracks (MODE1/2352, MODE2/2352, CDG, ...) are skipped with a\n"
    "line each; a sheet without audio tracks is refused. A quoted\n"
    "field runs to the last quote on its line. Each track gets the\n"
    "source's ID3v2 tag with the sheet's title, performer, album,\n"
    "album artist, track n/N (n counts the tracks written unless\n"
    "the sheet numbers them 1 to N), genre, date, songwriter, ISRC,\n"
    "comment and disc number, as ID3v2.4 UTF-8. Names are\n"
    "\"NN - Title.mp3\", made safe for FAT/exFAT and Windows\n"
    "(/ \\ : * ? \" < > | become their full-width forms) and kept\n"
    "within 255 bytes. Nothing existing is replaced. Tracks are\n"
    "named only once all are written and checked: when one fails,\n"
    "none is kept. One line per track goes to standard error, the\n"
    "tracks' paths to standard output once all are named. Example:\n"
    "  orvikta-cut --cue Album.cue ~/Music/Album";

// --cue SHEET [sheet options] OUTDIR
int RunCueSplit(const Call& call)
{
    // Each request field comes from a different option group of the parsed call: the sheet group,
    // the text group and the pause group.
    const SheetOptions& sheet = call.options.sheet;
    cue::AlbumRequest request;
    // The sheet path is the value given right after --cue, so OUTDIR is the call's only positional
    // value.
    request.sheetPath = call.optionValue;
    request.source = sheet.source;
    request.encoding = call.options.text.encoding;
    request.nameFormat = sheet.nameFormat;
    // The dry-run flag is read from the pause options, the same field the pause-based split modes
    // pass to WriteAlbum.
    return WriteAlbum(cue::PlanAlbum(request), call.values[0], call, call.options.pauses.dryRun);
}

}  // namespace cli
