#pragma once

#include <string>

// The pointer's cursor on the X display `display` (":N") as a fingerprint of
// its image (XFixes): equal for the same cursor, different for another; empty
// when it cannot be read. Apart from the tests' own code, which the X
// headers' macros would clash with.
std::string PointerFingerprint(const std::string& display);
