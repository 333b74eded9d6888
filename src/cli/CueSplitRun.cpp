#include "cli/AlbumOutput.h"
#include "cli/Modes.h"
#include "cue/AlbumPlan.h"

namespace cli {

const char kCueSplitHelp[] =
    "splits the album a CUE sheet describes into one exact cut per\n"
    "track, gapless: the tracks played end to end are the source,\n"
    "sample for sample. Track n runs from its INDEX 01 to the next\n"
    "track's (a pregap stays with the track before); the first\n"
    "track starts at the file's start, the last ends at its end.\n"
    "The source is the sheet's FILE, beside the sheet (an .mp3 of\n"
    "the same name stands in for a missing .wav or .flac); a sheet\n"
    "with one FILE per track is split file by file. The sheet may\n"
    "be UTF-8, UTF-16 (with or without a BOM), GBK/GB18030, Big5,\n"
    "Shift_JIS, EUC-KR or Windows-1252; a guessed encoding is named\n"
    "on standard error. Each track gets the source's ID3v2 tag with\n"
    "the sheet's title, performer, album, album artist, track n/N,\n"
    "genre, date, songwriter, ISRC, comment and disc number, as\n"
    "ID3v2.4 UTF-8. Names are \"NN - Title.mp3\", made safe for\n"
    "FAT/exFAT and Windows (/ \\ : * ? \" < > | become their\n"
    "full-width forms) and kept within 255 bytes. Nothing existing\n"
    "is replaced. Tracks are named only once all are written and\n"
    "checked: when one fails, none is kept. One line per track goes\n"
    "to standard error, the tracks' paths to standard output once\n"
    "all are named. Example:\n"
    "  orvikta-cut --cue Album.cue ~/Music/Album";

// --cue SHEET [sheet options] OUTDIR
int RunCueSplit(const Call& call)
{
    const SheetOptions& sheet = call.options.sheet;
    cue::AlbumRequest request;
    request.sheetPath = call.optionValue;
    request.source = sheet.source;
    request.encoding = sheet.encoding;
    request.nameFormat = sheet.nameFormat;
    return WriteAlbum(cue::PlanAlbum(request), call.values[0], call.options.pauses.dryRun);
}

}  // namespace cli
