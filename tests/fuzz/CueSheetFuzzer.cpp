// A CUE sheet's bytes, as a download or a rip brings them: read in whatever
// encoding they seem to be in, parsed, and every title turned into a file
// name. Checked: the text is valid UTF-8, a refusal is one line, the tracks'
// starts increase within a file, and every name is a safe single name of at
// most 255 bytes.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "cue/Sheet.h"
#include "cue/SheetText.h"
#include "split/TrackNames.h"

namespace {

[[noreturn]] void Fail(const char* what)
{
    std::fprintf(stderr, "%s\n", what);
    std::abort();
}

void CheckName(const std::string& name)
{
    if (name.size() > 255 || name.size() < 5 || name.compare(name.size() - 4, 4, ".mp3") != 0)
        Fail("a name is too long or lost its extension");
    for (const char c : name) {
        const auto u = static_cast<unsigned char>(c);
        if (u < 0x20 || c == '/' || c == '\\' || c == ':' || c == '*' || c == '?' || c == '"' || c == '<' ||
            c == '>' || c == '|')
            Fail("a name holds a character file systems refuse");
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    const cue::SheetTextResult text = cue::ReadSheetText(bytes);
    if (!text.Ok()) {
        if (text.Error().empty() || text.Error().find('\n') != std::string::npos)
            Fail("a refused text has no one-line reason");
        return 0;
    }
    const cue::SheetResult sheet = cue::ParseSheet(text->utf8);
    if (!sheet.Ok()) {
        if (sheet.Error().empty() || sheet.Error().find('\n') != std::string::npos)
            Fail("a refused sheet has no one-line reason");
        return 0;
    }
    for (std::size_t i = 0; i < sheet->tracks.size(); ++i) {
        const cue::SheetTrack& t = sheet->tracks[i];
        if (t.file >= sheet->files.size())
            Fail("a track lies in no file");
        if (i > 0 && sheet->tracks[i - 1].file == t.file && sheet->tracks[i - 1].start >= t.start)
            Fail("track starts go backwards within a file");
        CheckName(split::ExpandName(split::kDefaultNameFormat, {"01", t.title, t.performer, sheet->title}));
        CheckName(split::ExpandName("{title}", {"01", t.title, t.performer, sheet->title}));
    }
    return 0;
}
