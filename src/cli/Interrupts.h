#pragma once

namespace cli {

// Ctrl-C (SIGINT), SIGTERM and SIGHUP end a long run cleanly instead of
// killing the program: the handler only notes the request, and the run
// undoes what it began. Safe to call more than once.
void CatchInterrupts();
bool Interrupted();

}  // namespace cli
