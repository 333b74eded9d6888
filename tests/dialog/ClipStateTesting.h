#pragma once

#include "dialog/ClipState.h"

// The clip state as a run starts it: no file, nothing marked, no device.
// The state is one per process, so every test that opens a window or a
// player starts from here.
inline void ResetClipState()
{
    dialog::g_strFilePath.clear();
    dialog::g_strMarquee.clear();
    dialog::g_dwPlayFrom = dialog::g_dwStartMs = dialog::g_dwEndMs = dialog::g_dwTotalMs = 0;
    dialog::g_wDeviceId = 0;
}
