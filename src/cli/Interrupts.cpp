/*
 * Turns SIGINT, SIGTERM and SIGHUP into one process-wide flag: CatchInterrupts installs the
 * handler, Interrupted reads the flag, and nothing here clears it.
 */
#include "cli/Interrupts.h"

#include <csignal>
#include <initializer_list>

namespace cli {

namespace {

volatile std::sig_atomic_t g_interrupted = 0;

void NoteInterrupt(int)
{
    g_interrupted = 1;
}

}  // namespace

void CatchInterrupts()
{
    struct sigaction note {};
    note.sa_handler = NoteInterrupt;
    for (const int signal : {SIGINT, SIGTERM, SIGHUP})
        ::sigaction(signal, &note, nullptr);
}

bool Interrupted()
{
    return g_interrupted != 0;
}

}  // namespace cli
