#include "cli/OptionSets.h"

#include <CLI/CLI.hpp>

#include "cli/CommandLine.h"

namespace cli {
namespace {

// A fade is read as it is given, so that a wrong one is named on its own
// line rather than hidden in the usage.
void AddFade(CLI::App& group, const char* option, mp3::CutTime& into, const char* help)
{
    group
        .add_option_function<std::string>(
            option,
            [option, &into](const std::string& text) {
                if (const auto why = fade::ParseFadeSeconds(option, text, into))
                    throw WrongValue(*why);
            },
            help)
        ->type_name("SECONDS");
}

void DeclareExactCutOptions(CLI::App& group, Options& into)
{
    ExactCutOptions& o = into.exactCut;
    group.add_flag("--verify", o.verifyAll,
                   "with --exact: compare every sample, not only the first and\n"
                   "last frames");
    AddFade(group, "--fade-in", o.fades.fadeIn,
            "with --exact: fade in from silence over the cut's first\n"
            "SECONDS, without re-encoding: only the gains of the sound in\n"
            "the fade are lowered, in steps of 1.5 dB per granule (13 ms at\n"
            "44.1 kHz). The curve is equal dB per unit of time, from 60 dB\n"
            "below the source to its own level. The sound between the fades\n"
            "stays the source's, sample for sample. Each fade is 0 or at\n"
            "least 20 ms plus 1,664 samples (58 ms at 44.1 kHz), and\n"
            "together they fit in the cut");
    AddFade(group, "--fade-out", o.fades.fadeOut,
            "with --exact: fade out to silence over the cut's last SECONDS,\n"
            "as --fade-in fades in");
}

void DeclareSheetOptions(CLI::App& group, Options& into)
{
    SheetOptions& o = into.sheet;
    group.add_option("--source", o.source, "the MP3 to split, instead of a one-FILE sheet's FILE")
        ->type_name("AUDIO");
    group
        .add_option("--cue-encoding", o.encoding,
                    "reads the sheet in this encoding (an iconv name such as\n"
                    "GB18030, BIG5, CP932, EUC-KR, UTF-16LE)")
        ->type_name("NAME");
    group
        .add_option("--name", o.nameFormat,
                    "names the tracks by FORMAT, with {n} (the padded number),\n"
                    "{title}, {artist} and {album}; the default is\n"
                    "\"{n} - {title}\"")
        ->type_name("FORMAT");
}

}  // namespace

const OptionSet kExactCutOptions{"exact cut", DeclareExactCutOptions};
const OptionSet kSheetOptions{"sheet", DeclareSheetOptions};

}  // namespace cli
