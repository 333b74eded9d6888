#include <cstdio>
#include <optional>
#include <string>

#include "cli/Modes.h"
#include "cli/Output.h"
#include "decode/SongDecoder.h"
#include "dialog/DlgItemInt.h"
#include "platform/FileIo.h"
#include "save/SegmentWriter.h"

namespace cli {

const char kSaveHelp[] =
    "Cuts the range START..END (whole seconds) out of the MP3 file INPUT and\n"
    "saves it as OUTPUT, exactly as the Orvikta window saves a range: sample\n"
    "for sample, as --exact cuts, from the sample at START to the one before\n"
    "END. Where INPUT cannot be cut so (not layer III, such as layer II audio\n"
    "named .mp3, or a damaged stream), the proportional cut below is saved\n"
    "instead; a disk or folder that refuses OUTPUT is no reason for that.\n"
    "\n"
    "  START, END   whole seconds, read as the window reads its boxes: blanks and\n"
    "               a sign are allowed; text that is not a number reads as 0\n"
    "  OUTPUT       the file name is lower-cased and \".mp3\" is added when the\n"
    "               path contains it nowhere; an existing file is never replaced\n"
    "\n"
    "The options of --exact below (fades, --trim-silence, --gain, --normalize,\n"
    "--verify) also shape this cut: START and END are then read as above, the\n"
    "output named as above, and the range cut as --exact cuts it, with no\n"
    "proportional fallback. Example:\n"
    "  orvikta-cut --fade-out 2 --normalize talk.mp3 0 95 part.mp3";

const char kProportionalSaveHelp[] =
    "saves the bytes of INPUT from audio start + START x rate,\n"
    "(END - START) x rate bytes long, unchanged, where rate is\n"
    "the audio bytes (after a leading ID3v2 tag) per millisecond\n"
    "of playing time, truncated (see --info); through a\n"
    "temporary copy of INPUT in $TMPDIR, removed after the save";

namespace {

// The window's message as one line: its line breaks become blanks.
std::string OneLine(const std::string& message)
{
    std::string line;
    for (std::size_t i = 0; i < message.size(); ++i) {
        if (message.compare(i, 2, "\r\n") == 0) {
            line += ' ';
            ++i;
        } else {
            line += message[i];
        }
    }
    return line;
}

// INPUT START END OUTPUT, saved as the window saves.
int Save(const Call& call, save::SaveMethod method)
{
    const std::string& input = call.values[0];
    const std::string& output = call.values[3];
    // The window cannot be handed a file it cannot open; here the range
    // check's "past the end" would hide the reason.
    int error = 0;
    const platform::FileDescriptor file = platform::OpenRegularFile(input, error);
    if (!file.IsOpen())
        return Refuse(input + ": cannot be opened: " + platform::OpenErrorText(error));
    save::SaveRequest request;
    request.sourcePath = input;
    request.sourceFd = file.Get();
    request.method = method;
    // Whole seconds times 1000 in 32-bit arithmetic, as the window computes.
    request.startMs = static_cast<std::uint32_t>(dialog::ParseDlgItemInt(call.values[1].c_str())) * 1000u;
    request.endMs = static_cast<std::uint32_t>(dialog::ParseDlgItemInt(call.values[2].c_str())) * 1000u;
    // The length the player finds; a file it cannot open has a length of 0,
    // which the range check refuses, as the window would.
    if (const auto decoder = decode::SongDecoder::Open(file.Get()))
        request.totalMs = decoder->LengthMs();
    request.chooseOutputPath = [&output] { return std::optional<std::string>(output); };

    const save::SaveResult result = save::SaveSegment(request);
    if (result.status != save::SaveStatus::Saved) {
        // The window's own words, without the program's name.
        std::fprintf(stderr, "%s\n", OneLine(result.message).c_str());
        return 1;
    }
    if (const std::string damage = mp3::DamageWarning(result.damage, result.sampleRate); !damage.empty())
        Say("warning: " + damage);
    std::printf("%s\n", result.outPath.c_str());
    return 0;
}

// Whether an option of the exact cut was given, so that the cut is shaped
// and cannot be replaced by the proportional bytes.
bool Shaped(const Call& call)
{
    const Options& o = call.options;
    return o.exactCut.verifyAll || o.exactCut.fades.Any() || o.pauses.trim || !o.pauses.threshold.empty() ||
           o.gain.allowClip || !o.normalize.target.empty() || !o.normalize.truePeakLimit.empty() ||
           !call.joinedOption.empty();
}

// A whole second of a box as a cut time, in the window's 32-bit milliseconds.
mp3::CutTime WholeSeconds(const std::string& box)
{
    return {static_cast<std::uint32_t>(dialog::ParseDlgItemInt(box.c_str())) * 1000u, 1000};
}

}  // namespace

int RunSave(const Call& call)
{
    if (Shaped(call)) {
        return CutExactly(call, WholeSeconds(call.values[1]), WholeSeconds(call.values[2]),
                          save::NormaliseOutputPath(call.values[3]));
    }
    return Save(call, save::SaveMethod::Exact);
}

int RunProportionalSave(const Call& call)
{
    return Save(call, save::SaveMethod::Proportional);
}

}  // namespace cli
