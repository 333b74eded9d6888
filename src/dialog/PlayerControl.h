#pragma once

#include <string>

#include "dialog/AudioDevice.h"
#include "dialog/ClipCommands.h"
#include "dialog/ClipState.h"
#include "dialog/PlayerDialogOps.h"

namespace dialog {

// The player commands of the main dialog: open a file, play it again from
// the start, stop, seek with the position bar, listen to the marked range,
// and the two timers that keep the upper part of the window in step.
//
// Widget-free: it reaches the window only through IPlayerDialogOps and the
// sound only through IAudioDevice, so tests drive it with fakes and deliver
// the timer ticks themselves. Every call is made on the user-interface thread
// and returns promptly (the device plays on its own thread). Device command
// results are ignored on purpose: a failed open leaves device id 0, whose
// status answers 0, and the timers then report the end on their first tick.
//
// Which controls are enabled and which timers run, by state:
//   no file      bar off, preview off, no timers
//   playing      bar on (range set), preview on, both timers    (OnReplay)
//   played out   bar on, preview on, no timers                  (end test)
//   previewing   bar on, preview on, TIMER_SECONDS if running   (OnPreview)
//   stopped      bar off at 0, preview off, no timers           (OnStop)
class CPlayerControl {
public:
    CPlayerControl(IPlayerDialogOps& dlg, IAudioDevice& device, CClipCommands& clip);

    // IDOK and Enter: the Open dialog, then play the chosen file from the
    // start. Cancelling changes nothing. Never ends the dialog.
    void OnOpenFile();
    // Closes any open device, opens g_strFilePath (asking for one first when
    // none was ever chosen) and plays it whole; starts both timers.
    void OnReplay();
    // Closes the device and resets the upper part of the window.
    void OnStop();
    // The mouse was released on the position bar: play from its whole second
    // to the end and restart the status timer (the seconds timer stays as is).
    void OnSliderReleased();
    // Plays the marked (or, in typed-entry mode, the typed) range after the
    // range check and a check that the source still exists.
    void OnPreview();
    // One tick of TIMER_SECONDS or TIMER_STATUS; other ids are ignored.
    void OnTimer(unsigned nIDEvent);

    // MCI_STATUS_LENGTH or MCI_STATUS_POSITION of the open device, in ms;
    // 0 when no device is open.
    DWORD QueryDeviceStatus(DWORD item);

private:
    IPlayerDialogOps& m_dlg;
    IAudioDevice& m_device;
    CClipCommands& m_clip;
};

// The warning for an MP3 file that is no longer where it was chosen.
inline constexpr const char* kMsgSourceMissing = "无法找到MP3文件，请重新打开一个MP3文件重新截取！";

// The text after the last '/' of a path, scanning bytes from the end down to
// index 1 (index 0 is never examined). An empty path comes back unchanged.
// When the scan finds no '/', the name is the whole path, less a leading '/'
// (a file in the root folder): "/a.mp3" gives "a.mp3", "a.mp3" gives "a.mp3".
std::string FileNameFromPath(const std::string& path);

}  // namespace dialog
