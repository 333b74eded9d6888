/*
 * Every message line goes to standard error behind the program's name through Say, and Refuse adds
 * the status 1. CloseStdout turns a failed write, flush or close of standard output into a
 * reported failure.
 */
#include "cli/Output.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace cli {

void Say(const std::string& line)
{
    std::fprintf(stderr, "%s: %s\n", kProgramName, line.c_str());
}

int Refuse(const std::string& why)
{
    Say(why);
    return 1;
}

std::string Printable(std::string text)
{
    for (char& c : text) {
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F)
            c = '?';
    }
    return text;
}

int CloseStdout(int status)
{
    errno = 0;
    const bool failedBefore = std::ferror(stdout) != 0;
    const bool flushed = std::fflush(stdout) == 0;
    // errno is saved before fclose can overwrite it, so a failed flush reports its own cause.
    const int err = errno;
    const bool closed = std::fclose(stdout) == 0;
    if (flushed && closed && !failedBefore)
        return status;
    const int reason = !flushed ? err : errno;
    if (reason != 0)
        Say(std::string("write error: ") + std::strerror(reason));
    else
        Say("write error");
    return status == 0 ? 1 : status;
}

}  // namespace cli
