#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "dialog/DialogOps.h"

namespace dialog {

inline constexpr unsigned TIMER_SECONDS = 0;  // every 1000 ms
inline constexpr unsigned TIMER_STATUS = 1;   // every 300 ms

// What the player commands need of the main dialog beyond the clip commands.
// All calls happen on the user-interface thread.
class IPlayerDialogOps : public IDialogOps {
public:
    // Sets a control's text (UTF-8), as shown.
    virtual void SetDlgItemText(int id, const std::string& text) = 0;
    // The position bar: range and position in whole seconds. Setting them
    // emits no user signal.
    virtual void SetSliderRange(int minSec, int maxSec) = 0;
    virtual void SetSliderPos(int sec) = 0;
    virtual int GetSliderPos() = 0;
    // Window timers: setting an id again restarts it; each tick calls OnTimer(id).
    virtual void SetTimer(unsigned id, unsigned intervalMs) = 0;
    virtual void KillTimer(unsigned id) = 0;
    // The Open dialog (default extension "mp3", initial name "*.mp3", filter
    // "mp3歌曲文件(*.mp3)|*.mp3|", existing files only). Nothing on cancel.
    virtual std::optional<std::string> OpenFileDialog() = 0;
};

}  // namespace dialog
