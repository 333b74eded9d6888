/*
 * Runs the --exact cut. The runner parses START and END into CutTimes. CutExactly then opens INPUT
 * once, can trim silence, checks and builds fades, joins a --gain or --normalize level change, and
 * hands the request to mp3::ExactCut. Every check that can refuse runs before mp3::ExactCut, and
 * OUTPUT's path goes to standard output only after the cut succeeds.
 */
#include <cstdio>
#include <string>

#include "cli/CutLevel.h"
#include "cli/Modes.h"
#include "cli/Output.h"
#include "cli/PauseModes.h"
#include "fade/FadeCut.h"
#include "mp3/ExactCut.h"

namespace cli {

// The usage text of --exact; the decoding back and comparing it describes happen inside
// mp3::ExactCut.
const char kExactCutHelp[] =
    "the exact cut alone, never falling back, at any time:\n"
    "START and END are seconds with decimals (12.345), M:SS(.fff)\n"
    "or H:MM:SS(.fff); the cut plays from the sample at START\n"
    "(seconds x sample rate, rounded half up) to the one before\n"
    "END, counted as a gapless player plays INPUT. The output\n"
    "gets a fresh Info/LAME header and INPUT's tags (ID3v2 less\n"
    "the whole song's length and gains, APEv2 items merged in,\n"
    "ID3v1 at the end), and is decoded back and compared with\n"
    "INPUT before it is kept.\n"
    "OUTPUT is used as given; it must not exist.";

// INPUT START END OUTPUT, with the exact cut's options.
int RunExactCut(const Call& call)
{
    const auto start = mp3::ParseCutTime(call.values[1]);
    const auto end = mp3::ParseCutTime(call.values[2]);
    if (!start || !end) {
        // When START parsed, END is the bad value. When both fail, START is the one named.
        return Refuse((start ? call.values[2] : call.values[1]) +
                      " is not a time (seconds such as 12.345, M:SS.fff or H:MM:SS.fff)");
    }
    return CutExactly(call, *start, *end, call.values[3]);
}

// The input is opened once: the fades are checked against its sample rate,
// then it is cut.
int CutExactly(const Call& call, const mp3::CutTime& start, const mp3::CutTime& end, const std::string& output)
{
    const std::string& input = call.values[0];
    const ExactCutOptions& options = call.options.exactCut;
    // Status 2 marks a wrong call here rather than a refusal.
    if (!call.options.pauses.trim && !call.options.pauses.threshold.empty()) {
        // A threshold that changed nothing would be a silent surprise.
        Say("--threshold works with a cut only together with --trim-silence");
        return 2;
    }
    mp3::ExactCutRequest request;
    request.input = input;
    request.output = output;
    request.start = start;
    request.end = end;
    request.verifyAll = options.verifyAll;

    PauseOptions pauses;
    std::string error;
    if (!ReadPauseOptions(call.options.pauses, pauses, error))
        return Refuse(error);

    mp3::ExactCutResult result;
    // This one ExactSource serves the trim, the fade check, the level measuring and the cut
    // itself.
    const auto source = mp3::ExactSource::Open(input, result);
    if (!source)
        return Refuse(result.message);
    // Trimming narrows request.start and request.end. Because it runs first, the fades and the
    // level plan below work on the range that is kept.
    if (pauses.trim) {
        std::string note;
        if (const std::string why = TrimToAudible(*source, request, pauses, note); !why.empty())
            return Refuse(why);
        if (!note.empty())
            Say(note);
    }
    if (options.fades.Any()) {
        // Before anything is written.
        const std::string why = fade::CheckFades(options.fades, request.start, request.end, source->SampleRate());
        if (!why.empty())
            return Refuse(why);
        // The fade editor becomes the inner editor that the level change wraps below.
        request.editor = fade::MakeFadeEditor(options.fades);
    }
    // A level change joined to the cut (--gain, --normalize), in its own pass.
    // (After a trim: the range the cut keeps.)
    const int rate = source->SampleRate();
    // The part's range in samples at the source's own rate, taken after any trim.
    const CutPart part{source.get(), request.start.ToSample(rate), request.end.ToSample(rate)};
    const auto levels = PlanCutLevels(call, std::span(&part, 1));
    // PlanCutLevels has already said why it refused, so only the status is returned.
    if (!levels)
        return 1;
    // Without a joined mode, LevelEditor returns the fade editor, or the empty one, unchanged.
    request.editor = LevelEditor(*levels, 0, std::move(request.editor), options.verifyAll);
    result = mp3::ExactCut(*source, request);
    if (!result.ok)
        return Refuse(result.message);
    // Said after the cut, so the tally holds the fields that the pass actually clamped.
    SayLevels(*levels);
    for (const std::string& warning : result.warnings)
        Say("warning: " + warning);
    std::printf("%s\n", output.c_str());
    return 0;
}

}  // namespace cli
