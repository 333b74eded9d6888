#include "cli/GainCommand.h"

#include <cstdio>
#include <optional>
#include <string>

#include <sys/stat.h>

#include "gain/GainModes.h"
#include "gain/GainSteps.h"

namespace {

constexpr std::string_view kModes[] = {"--gain", "--undo-gain"};

struct GainArguments {
    std::string_view mode;
    std::optional<std::string_view> db;
    bool allowClip = false;
    bool inPlace = false;
    std::vector<std::string> files;
};

// nullopt for a wrong call.
std::optional<GainArguments> Parse(const std::vector<std::string_view>& args)
{
    GainArguments a;
    bool optionsEnded = false;
    for (std::size_t at = 0; at < args.size(); ++at) {
        const std::string_view arg = args[at];
        if (optionsEnded || arg.size() < 2 || arg[0] != '-') {
            if (arg.empty())
                return std::nullopt;
            a.files.emplace_back(arg);
            continue;
        }
        if (arg == "--") {
            optionsEnded = true;
        } else if (arg == "--gain" || arg == "--undo-gain") {
            if (!a.mode.empty())
                return std::nullopt;
            a.mode = arg;
            if (arg == "--gain") {
                if (at + 1 >= args.size())
                    return std::nullopt;
                a.db = args[++at];
            }
        } else if (arg == "--allow-clip") {
            a.allowClip = true;
        } else if (arg == "--in-place") {
            a.inPlace = true;
        } else {
            return std::nullopt;
        }
    }
    if (a.mode.empty() || a.files.empty() || (!a.inPlace && a.files.size() != 2) ||
        (a.allowClip && a.mode != "--gain"))
        return std::nullopt;
    return a;
}

void PrintNotes(const std::string& file, const gain::ModeResult& result)
{
    for (const std::string& note : result.notes)
        std::fprintf(stderr, "orvikta-cut: %s: %s\n", file.c_str(), note.c_str());
}

}  // namespace

bool IsGainCommand(const std::vector<std::string_view>& args)
{
    for (const std::string_view arg : args) {
        if (arg == "--")
            return false;
        for (const std::string_view mode : kModes) {
            if (arg == mode)
                return true;
        }
    }
    return false;
}

int RunGainCommand(const std::vector<std::string_view>& args, int (*usage)())
{
    const auto a = Parse(args);
    if (!a)
        return usage();
    int steps = 0;
    if (a->db) {
        const gain::ParsedDb db = gain::ParseGainDb(*a->db);
        if (!db.error.empty()) {
            std::fprintf(stderr, "orvikta-cut: %s\n", db.error.c_str());
            return 1;
        }
        steps = gain::StepsForDb(db.db);
    }
    // A file named twice (or by two names) would be changed twice.
    if (a->inPlace) {
        struct Seen {
            dev_t dev;
            ino_t ino;
            const std::string* name;
        };
        std::vector<Seen> seen;
        for (const std::string& file : a->files) {
            struct stat st {};
            if (::stat(file.c_str(), &st) != 0)
                continue;  // its own run says why
            for (const Seen& s : seen) {
                if (s.dev == st.st_dev && s.ino == st.st_ino) {
                    std::fprintf(stderr, "orvikta-cut: %s is named twice (as %s); nothing was changed\n",
                                 file.c_str(), s.name->c_str());
                    return 1;
                }
            }
            seen.push_back({st.st_dev, st.st_ino, &file});
        }
    }
    // In place, each file in turn; a failure stops the batch, and what was
    // done before it stays done.
    const std::size_t count = a->inPlace ? a->files.size() : 1;
    std::vector<std::string> done;
    for (std::size_t i = 0; i < count; ++i) {
        gain::Destination to;
        to.inPlace = a->inPlace;
        if (!a->inPlace)
            to.output = a->files[1];
        const std::string& input = a->files[i];
        gain::ModeResult result;
        if (a->mode == "--gain")
            result = gain::ApplyGain({input, to, steps, a->allowClip});
        else
            result = gain::UndoGain({input, to});
        if (!result.ok) {
            std::fprintf(stderr, "orvikta-cut: %s\n", result.error.c_str());
            if (a->inPlace && count > 1) {
                std::string list;
                for (const std::string& path : done)
                    list += (list.empty() ? "" : ", ") + path;
                std::fprintf(stderr, "orvikta-cut: stopped at %s; %s\n", input.c_str(),
                             done.empty() ? "no file was changed" : ("already changed: " + list).c_str());
            }
            return 1;
        }
        PrintNotes(input, result);
        std::printf("%s\n", result.written.c_str());
        done.push_back(result.written);
    }
    return 0;
}
