/*
 * Defines the single run-wide clip state declared in the header, every number and the device id
 * starting at 0.
 */
#include "dialog/ClipState.h"

namespace dialog {

const std::string g_strAppTitle = std::string("Zelvano ") + kMakerDomain;
std::string g_strFilePath;
std::string g_strMarquee;
DWORD g_dwPlayFrom = 0;
DWORD g_dwStartMs = 0;
DWORD g_dwEndMs = 0;
DWORD g_dwTotalMs = 0;
MCIDEVICEID g_wDeviceId = 0;

}  // namespace dialog
