#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace dialog {

// Message box icons, with the values the dialog's conventions use.
enum class MessageIcon : std::uint32_t { Warning = 0x30, Information = 0x40 };

// The few operations the clip commands need of the main dialog. The window
// implements them over real widgets; tests implement them with a recording
// fake. All calls happen on the user-interface thread.
class IDialogOps {
public:
    virtual ~IDialogOps() = default;

    // Writes a signed integer into an edit box, as "%d".
    virtual void SetDlgItemInt(int id, std::int32_t value) = 0;
    // Reads an edit box as a signed integer: optional blanks and sign, then
    // decimal digits; text that is not a number (or does not fit) reads as 0.
    virtual std::int32_t GetDlgItemInt(int id) = 0;
    virtual void EnableControl(int id, bool enable) = 0;
    // Copies the check box into the manual-entry flag.
    virtual void UpdateData() = 0;
    // The manual-entry flag as of the last UpdateData().
    virtual bool ManualEntry() const = 0;
    // Modal; owned by the dialog, one OK button, g_strAppTitle as caption.
    virtual void MessageBox(const std::string& text, MessageIcon icon) = 0;
    // The Save As dialog (default extension "MP3", filter "MP3文件|*.*|").
    // Returns the chosen path, or nothing when the user cancels.
    virtual std::optional<std::string> SaveAsDialog() = 0;
    // The audio device's playing position in ms; 0 when no device is open.
    virtual std::uint32_t PlayingPosition() = 0;
};

}  // namespace dialog
