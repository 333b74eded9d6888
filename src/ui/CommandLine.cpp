/*
 * Splits the window program's arguments into its own two-dash options, the toolkit's arguments and
 * a file after "--". It also holds the usage and help texts printed for them.
 */
#include "ui/CommandLine.h"

#include <string_view>

namespace ui {

const char* const kWindowUsage =
    "usage: orvikta [FILE]\n"
    "       orvikta -- FILE\n"
    "       orvikta --help | --version\n";

const char* const kWindowHelp =
    "Opens the Orvikta window (in Simplified Chinese) for cutting a time range\n"
    "out of an MP3 song and saving it as a new MP3 file. FILE, when given, is\n"
    "opened and played at once, as if chosen with the button 打开MP3.\n"
    "\n"
    "  --           ends the options, for a FILE whose name starts with a dash\n"
    "  --help       prints this help\n"
    "  --version    prints the version\n"
    "\n"
    "Other arguments starting with two dashes are refused (exit 2). Qt's own\n"
    "options take one dash (-platform, -display, -style ...).\n";

CommandLine ParseCommandLine(int argc, char** argv)
{
    CommandLine line;
    // The toolkit gets argv[0] first, as its program name.
    if (argc > 0)
        line.toolkitArgs.push_back(argv[0]);
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i] ? argv[i] : "";
        if (arg == "--") {
            // Only the argument right after "--" is kept; with "-- a b", "b" is dropped by the
            // break.
            if (i + 1 < argc && argv[i + 1])
                line.afterSeparator = argv[i + 1];
            break;
        }
        if (arg.starts_with("--")) {
            if (arg == "--help" || arg == "--version") {
                // The first of them answers; a refusal anywhere still wins.
                if (line.action == CommandLine::Action::Run)
                    line.action = arg == "--help" ? CommandLine::Action::Help : CommandLine::Action::Version;
                continue;
            }
            // Refusal returns at once, so "--help --bogus" refuses, and nothing after the bad
            // option is looked at.
            line.action = CommandLine::Action::Refuse;
            line.refused = arg;
            return line;
        }
        // One-dash options and plain file names alike go to the toolkit.
        line.toolkitArgs.push_back(argv[i]);
    }
    return line;
}

}  // namespace ui
