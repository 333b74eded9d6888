#pragma once

#include <cstdint>
#include <string>

namespace dialog {

// What the user works on: one open MP3 file, its total length and the marked
// range. One instance for the whole run, read and written on the
// user-interface thread only; the numbers start at 0, the path and the
// marquee empty. Every value is unsigned milliseconds, every comparison
// between them unsigned, and whole seconds are milliseconds ÷ 1000 truncated.
// Opening another file, stopping or playing again never resets the marked
// range, and stopping keeps the total.

using DWORD = std::uint32_t;
using MCIDEVICEID = std::uint32_t;

// The maker's bare web domain. It sits under the reserved .example domain so
// that nothing real is ever named or opened.
inline constexpr const char* kMakerDomain = "zelvano.example";

extern const std::string g_strAppTitle;  // caption of every message box
extern std::string g_strFilePath;        // full path of the open MP3 file
extern std::string g_strMarquee;         // the arrow marquee, "" to ">>>>>"
extern DWORD g_dwPlayFrom;               // "from" of the whole-file play; always 0
extern DWORD g_dwStartMs;                // marked start, 0 = not marked
extern DWORD g_dwEndMs;                  // marked end, 0 = not marked
extern DWORD g_dwTotalMs;                // length of the open file
extern MCIDEVICEID g_wDeviceId;          // open audio device, 0 = none

}  // namespace dialog
