// orvikta-cut: the window's save, for scripts and machines without a display.
// It shares the save itself with the window, and the song's length with the
// audio device (its decoder); it opens no window, plays nothing, and does not
// load the sound system at all.

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "cue/AlbumPlan.h"
#include "decode/SongDecoder.h"
#include "dialog/DlgItemInt.h"
#include "fade/FadeCut.h"
#include "mp3/ExactCut.h"
#include "platform/Format.h"
#include "save/SegmentWriter.h"

namespace {

constexpr const char* kVersion = ORVIKTA_VERSION;

constexpr const char* kUsage =
    "usage: orvikta-cut INPUT START END OUTPUT\n"
    "       orvikta-cut --proportional INPUT START END OUTPUT\n"
    "       orvikta-cut --exact [--verify] [--fade-in SECONDS] [--fade-out SECONDS]\n"
    "                   INPUT START END OUTPUT\n"
    "       orvikta-cut --cue SHEET [--source AUDIO] [--cue-encoding NAME]\n"
    "                   [--name FORMAT] OUTDIR\n"
    "       orvikta-cut --split-at T1,T2,... INPUT OUTDIR\n"
    "       orvikta-cut --info INPUT\n"
    "       orvikta-cut --help | --version\n";

constexpr const char* kHelp =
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
    "  --proportional\n"
    "               saves the bytes of INPUT from audio start + START x rate,\n"
    "               (END - START) x rate bytes long, unchanged, where rate is\n"
    "               the audio bytes (after a leading ID3v2 tag) per millisecond\n"
    "               of playing time, truncated (see --info); through a\n"
    "               temporary copy of INPUT in $TMPDIR, removed after the save\n"
    "  --exact      the exact cut alone, never falling back, at any time:\n"
    "               START and END are seconds with decimals (12.345), M:SS(.fff)\n"
    "               or H:MM:SS(.fff); the cut plays from the sample at START\n"
    "               (seconds x sample rate, rounded half up) to the one before\n"
    "               END, counted as a gapless player plays INPUT. The output\n"
    "               gets a fresh Info/LAME header and INPUT's tags (ID3v2 less\n"
    "               the whole song's length and gains, APEv2 items merged in,\n"
    "               ID3v1 at the end), and is decoded back and compared with\n"
    "               INPUT before it is kept.\n"
    "               OUTPUT is used as given; it must not exist.\n"
    "  --verify     with --exact: compare every sample, not only the first and\n"
    "               last frames\n"
    "  --fade-in SECONDS, --fade-out SECONDS\n"
    "               with --exact: fade in from silence over the cut's first\n"
    "               SECONDS, or out to silence over its last, still without\n"
    "               re-encoding: only the gains of the sound in the fades are\n"
    "               lowered, in steps of 1.5 dB per granule (13 ms at 44.1 kHz).\n"
    "               The curve is equal dB per unit of time, from 60 dB below the\n"
    "               source to its own level. The sound between the fades stays\n"
    "               the source's, sample for sample. Each fade is 0 or at least\n"
    "               20 ms plus 1,664 samples (58 ms at 44.1 kHz), and together\n"
    "               they fit in the cut\n"
    "  --cue        splits the album a CUE sheet describes into one exact cut per\n"
    "               track, gapless: the tracks played end to end are the source,\n"
    "               sample for sample. Track n runs from its INDEX 01 to the next\n"
    "               track's (a pregap stays with the track before); the first\n"
    "               track starts at the file's start, the last ends at its end.\n"
    "               The source is the sheet's FILE, beside the sheet (an .mp3 of\n"
    "               the same name stands in for a missing .wav or .flac); a sheet\n"
    "               with one FILE per track is split file by file. The sheet may\n"
    "               be UTF-8, UTF-16 (with or without a BOM), GBK/GB18030, Big5,\n"
    "               Shift_JIS, EUC-KR or Windows-1252; a guessed encoding is named\n"
    "               on standard error. Each track gets the source's ID3v2 tag with\n"
    "               the sheet's title, performer, album, album artist, track n/N,\n"
    "               genre, date, songwriter, ISRC, comment and disc number, as\n"
    "               ID3v2.4 UTF-8. Names are \"NN - Title.mp3\", made safe for\n"
    "               FAT/exFAT and Windows (/ \\ : * ? \" < > | become their\n"
    "               full-width forms) and kept within 255 bytes. Nothing existing\n"
    "               is replaced. Tracks are named only once all are written and\n"
    "               checked: when one fails, none is kept. One line per track goes\n"
    "               to standard error, the tracks' paths to standard output once\n"
    "               all are named. Example:\n"
    "                 orvikta-cut --cue Album.cue ~/Music/Album\n"
    "  --source AUDIO        the MP3 to split, instead of a one-FILE sheet's FILE\n"
    "  --cue-encoding NAME   reads the sheet in this encoding (an iconv name such\n"
    "                        as GB18030, BIG5, CP932, EUC-KR, UTF-16LE)\n"
    "  --name FORMAT         names the tracks by FORMAT, with {n} (the padded\n"
    "                        number), {title}, {artist} and {album}; the default\n"
    "                        is \"{n} - {title}\"\n"
    "  --split-at   the same for a plain list of boundaries, in the --exact forms:\n"
    "               tracks [0, T1), [T1, T2), ..., [Tn, end) of INPUT, named\n"
    "               \"NN - <INPUT's name>.mp3\". Example:\n"
    "                 orvikta-cut --split-at 3:10,7:45.5 live.mp3 parts\n"
    "               Every track of either kind lasts at least 100 ms.\n"
    "  --info       prints length_ms, bytes, audio_start and rate of INPUT\n"
    "  --           ends the options, for an INPUT that starts with a dash\n"
    "\n"
    "On success the saved path is printed alone on standard output (exit 0).\n"
    "A refused or failed save prints its message on standard error (exit 1),\n"
    "as does a line that cannot be written to standard output (\"write error\").\n"
    "A wrong call prints this usage (exit 2).\n";

// One message, one line: the window's line breaks become blanks.
void PrintMessage(const std::string& message)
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
    std::fprintf(stderr, "%s\n", line.c_str());
}

// The length the audio device reports for the file: 0 when it does not open.
std::uint32_t SongLength(const std::string& path, bool* opened)
{
    const auto decoder = decode::SongDecoder::Open(path);
    if (opened)
        *opened = decoder != nullptr;
    return decoder ? decoder->LengthMs() : 0;
}

int Info(const std::string& path)
{
    bool opened = false;
    const std::uint32_t totalMs = SongLength(path, &opened);
    const auto layout = save::ReadSourceLayout(path);
    if (!opened || !layout) {
        std::fprintf(stderr, "orvikta-cut: %s: not an MP3 file that can be opened\n", path.c_str());
        return 1;
    }
    std::printf("length_ms=%u bytes=%llu audio_start=%u rate=%llu\n", totalMs,
                static_cast<unsigned long long>(layout->fileBytes), layout->audioStart,
                static_cast<unsigned long long>(save::ByteRate(*layout, totalMs)));
    return 0;
}

// Why `path` cannot be read as a song, or an empty string when it can be
// opened. Opened without waiting, so that a named pipe does not block.
std::string CannotOpen(const std::string& path)
{
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return std::strerror(errno);
    struct stat st {};
    const bool regular = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
    ::close(fd);
    return regular ? std::string() : "not a regular file";
}

int Cut(const std::string& input, const char* start, const char* end, const std::string& output, save::SaveMethod method)
{
    // The window cannot be handed a file it cannot open; here the range
    // check's "past the end" would hide the reason.
    if (const std::string why = CannotOpen(input); !why.empty()) {
        std::fprintf(stderr, "orvikta-cut: %s: cannot be opened: %s\n", input.c_str(), why.c_str());
        return 1;
    }
    save::SaveRequest request;
    request.sourcePath = input;
    request.method = method;
    // Whole seconds times 1000 in 32-bit arithmetic, as the window computes.
    request.startMs = static_cast<std::uint32_t>(dialog::ParseDlgItemInt(start)) * 1000u;
    request.endMs = static_cast<std::uint32_t>(dialog::ParseDlgItemInt(end)) * 1000u;
    // A file that cannot be opened has a length of 0, which the range check refuses.
    request.totalMs = SongLength(input, nullptr);
    request.chooseOutputPath = [&output] { return std::optional<std::string>(output); };

    const save::SaveResult result = save::SaveSegment(request);
    if (result.status == save::SaveStatus::Saved) {
        std::printf("%s\n", result.outPath.c_str());
        return 0;
    }
    PrintMessage(result.message);
    return 1;
}

int ExactCut(const std::string& input, std::string_view start, std::string_view end, const std::string& output,
             bool verifyAll, const fade::FadeRequest& fades)
{
    mp3::ExactCutRequest request;
    request.input = input;
    request.output = output;
    request.verifyAll = verifyAll;
    const auto from = mp3::ParseCutTime(start);
    const auto to = mp3::ParseCutTime(end);
    if (!from || !to) {
        std::fprintf(stderr, "orvikta-cut: %s is not a time (seconds such as 12.345, M:SS.fff or H:MM:SS.fff)\n",
                     std::string(from ? end : start).c_str());
        return 1;
    }
    request.start = *from;
    request.end = *to;
    if (fades.Any()) {
        // The fades are checked against the cut before anything is written;
        // a file that does not open is left to the cut's own refusal.
        if (const auto decoder = decode::SongDecoder::Open(input)) {
            const std::string why = fade::CheckFades(fades, *from, *to, decoder->SampleRate());
            if (!why.empty()) {
                std::fprintf(stderr, "orvikta-cut: %s\n", why.c_str());
                return 1;
            }
        }
        request.editor = fade::MakeFadeEditor(fades);
    }
    const mp3::ExactCutResult result = mp3::ExactCut(request);
    if (!result.ok) {
        std::fprintf(stderr, "orvikta-cut: %s\n", result.message.c_str());
        return 1;
    }
    for (const std::string& warning : result.warnings)
        std::fprintf(stderr, "orvikta-cut: warning: %s\n", warning.c_str());
    std::printf("%s\n", output.c_str());
    return 0;
}

int Usage();

// A split is undone, not cut short, when the user interrupts it.
volatile std::sig_atomic_t g_stopSplit = 0;

void StopSplit(int)
{
    g_stopSplit = 1;
}

// A sheet's text as it may be shown on a terminal: its control characters
// (escape sequences among them) stand out as '?' instead of acting.
std::string Printable(std::string text)
{
    for (char& c : text) {
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F)
            c = '?';
    }
    return text;
}

int Split(const cue::AlbumPlan& plan, const std::string& outDir)
{
    for (const std::string& note : plan.notes)
        std::fprintf(stderr, "orvikta-cut: %s\n", Printable(note).c_str());
    if (!plan.ok) {
        std::fprintf(stderr, "orvikta-cut: %s\n", Printable(plan.error).c_str());
        return 1;
    }
    struct sigaction stop {};
    stop.sa_handler = StopSplit;
    for (const int signal : {SIGINT, SIGTERM, SIGHUP})
        ::sigaction(signal, &stop, nullptr);
    split::SplitHooks hooks;
    hooks.stopRequested = [] { return g_stopSplit != 0; };
    hooks.trackDone = [](const split::TrackCut& track, std::size_t index, std::size_t count) {
        const int width = count >= 100 ? 3 : 2;
        std::fprintf(stderr, "%0*zu/%0*zu  %s  %s\n", width, index + 1, width, count,
                     platform::ClockText(track.endSample - track.startSample, track.sampleRate).c_str(),
                     Printable(track.title).c_str());
    };
    const split::SplitResult result = split::WriteTracks(outDir, plan.tracks, hooks);
    if (!result.ok) {
        std::fprintf(stderr, "orvikta-cut: %s\n", Printable(result.error).c_str());
        return 1;
    }
    std::fprintf(stderr, "orvikta-cut: %zu tracks in %s\n", result.written.size(), outDir.c_str());
    for (const std::string& path : result.written)
        std::printf("%s\n", path.c_str());
    return 0;
}

// --cue SHEET [--source AUDIO] [--cue-encoding NAME] [--name FORMAT] OUTDIR
int SplitByCue(const std::vector<std::string_view>& args)
{
    cue::AlbumRequest request;
    std::vector<std::string> plain;
    bool optionsEnded = false;
    for (std::size_t at = 1; at < args.size(); ++at) {
        const std::string_view option = args[at];
        std::string* value = optionsEnded                 ? nullptr
                             : option == "--source"       ? &request.source
                             : option == "--cue-encoding" ? &request.encoding
                             : option == "--name"         ? &request.nameFormat
                                                          : nullptr;
        if (value) {
            if (at + 1 >= args.size() || args[at + 1].empty())
                return Usage();
            *value = std::string(args[++at]);
        } else if (!optionsEnded && option == "--") {
            optionsEnded = true;
        } else if (!optionsEnded && option.size() > 1 && option[0] == '-') {
            return Usage();
        } else {
            plain.emplace_back(option);
        }
    }
    if (plain.size() != 2 || plain[0].empty() || plain[1].empty())
        return Usage();
    request.sheetPath = plain[0];
    return Split(cue::PlanAlbum(request), plain[1]);
}

int Usage()
{
    std::fputs(kUsage, stderr);
    return 2;
}

// Flushes and closes standard output. A full disk or a closed pipe there
// fails the run with the reason on standard error, so that a script never
// takes a lost line for success.
int CloseStdout(int status)
{
    errno = 0;
    const bool failedBefore = std::ferror(stdout) != 0;
    const bool flushed = std::fflush(stdout) == 0;
    const int err = errno;
    const bool closed = std::fclose(stdout) == 0;
    if (flushed && closed && !failedBefore)
        return status;
    const int reason = !flushed ? err : errno;
    if (reason != 0)
        std::fprintf(stderr, "orvikta-cut: write error: %s\n", std::strerror(reason));
    else
        std::fputs("orvikta-cut: write error\n", stderr);
    return status == 0 ? 1 : status;
}

int Run(int argc, char** argv)
{
    std::vector<std::string_view> args(argv + 1, argv + argc);
    if (args.size() == 1 && args[0] == "--help") {
        std::printf("%s%s", kUsage, kHelp);
        return 0;
    }
    if (args.size() == 1 && args[0] == "--version") {
        std::printf("orvikta-cut %s\n", kVersion);
        return 0;
    }
    if (!args.empty() && args[0] == "--info") {
        if (args.size() == 3 && args[1] == "--" && !args[2].empty())
            return Info(std::string(args[2]));
        if (args.size() == 2 && !args[1].empty())
            return Info(std::string(args[1]));
        return Usage();
    }
    if (!args.empty() && args[0] == "--cue")
        return SplitByCue(args);
    if (!args.empty() && args[0] == "--split-at") {
        if (args.size() != 4 || args[1].empty() || args[2].empty() || args[3].empty())
            return Usage();
        return Split(cue::PlanSplitAt(std::string(args[2]), std::string(args[1])), std::string(args[3]));
    }
    if (!args.empty() && args[0] == "--exact") {
        std::size_t at = 1;
        bool verifyAll = false;
        fade::FadeRequest fades;
        while (at < args.size()) {
            if (args[at] == "--verify") {
                verifyAll = true;
                ++at;
            } else if ((args[at] == "--fade-in" || args[at] == "--fade-out") && at + 1 < args.size()) {
                mp3::CutTime& seconds = args[at] == "--fade-in" ? fades.fadeIn : fades.fadeOut;
                if (const auto why = fade::ParseFadeSeconds(args[at], args[at + 1], seconds)) {
                    std::fprintf(stderr, "orvikta-cut: %s\n", why->c_str());
                    return 2;
                }
                at += 2;
            } else {
                break;
            }
        }
        if (at < args.size() && args[at] == "--")
            ++at;
        if (args.size() - at != 4 || args[at].empty() || args[at + 3].empty())
            return Usage();
        return ExactCut(std::string(args[at]), args[at + 1], args[at + 2], std::string(args[at + 3]), verifyAll,
                        fades);
    }
    for (const std::string_view option : {"--fade-in", "--fade-out"}) {
        if (!args.empty() && args[0] == option) {
            std::fprintf(stderr, "orvikta-cut: %s works only with --exact (put --exact first)\n",
                         std::string(option).c_str());
            return 2;
        }
    }
    // Only "--proportional" and "--" are taken as options here, so START and
    // END may carry a sign and INPUT may start with a dash.
    const bool proportional = !args.empty() && args[0] == "--proportional";
    std::size_t first = proportional ? 1 : 0;
    if (args.size() == first + 5 && args[first] == "--")
        ++first;
    if (args.size() - first != 4 || args[first].empty() || args[first + 3].empty())
        return Usage();
    return Cut(std::string(args[first]), argv[first + 2], argv[first + 3], std::string(args[first + 3]),
               proportional ? save::SaveMethod::Proportional : save::SaveMethod::Exact);
}

}  // namespace

int main(int argc, char** argv)
{
    // A closed pipe on standard output is then a write error, reported,
    // rather than a silent death.
    std::signal(SIGPIPE, SIG_IGN);
    return CloseStdout(Run(argc, argv));
}
