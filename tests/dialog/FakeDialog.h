#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "dialog/ClipCommands.h"
#include "dialog/DialogOps.h"
#include "dialog/DlgItemInt.h"
#include "dialog/resource.h"

using namespace dialog;

// Records what the clip commands do to the dialog. Edit boxes hold text, so
// reading back goes through the same parse the window uses.
class FakeDialog : public IDialogOps {
public:
    struct Message {
        std::string text;
        MessageIcon icon;
    };

    std::map<int, std::string> text;
    std::map<int, bool> enabled;
    bool checkBox = false;  // the check box as the user left it
    bool manualEntry = false;
    std::vector<Message> messages;
    std::optional<std::string> saveAsAnswer;
    int saveAsShown = 0;
    std::uint32_t position = 0;

    void SetDlgItemInt(int id, std::int32_t value) override { text[id] = FormatDlgItemInt(value); }
    std::int32_t GetDlgItemInt(int id) override { return ParseDlgItemInt(text[id]); }
    void EnableControl(int id, bool enable) override { enabled[id] = enable; }
    void UpdateData() override { manualEntry = checkBox; }
    bool ManualEntry() const override { return manualEntry; }
    void MessageBox(const std::string& t, MessageIcon icon) override { messages.push_back({t, icon}); }
    std::optional<std::string> SaveAsDialog() override
    {
        ++saveAsShown;
        return saveAsAnswer;
    }
    std::uint32_t PlayingPosition() override { return position; }
};

// The user types `start` and `end` into the two boxes, as the window reports
// it to the clip commands (an edit the program did not make).
inline void TypeRange(FakeDialog& dlg, CClipCommands& clip, const std::string& start, const std::string& end)
{
    dlg.text[IDC_EDIT_START] = start;
    clip.OnRangeTyped(IDC_EDIT_START);
    dlg.text[IDC_EDIT_END] = end;
    clip.OnRangeTyped(IDC_EDIT_END);
}
