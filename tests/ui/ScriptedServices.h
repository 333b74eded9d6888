#pragma once

#include <deque>
#include <optional>
#include <string>
#include <vector>

#include "ui/DialogServices.h"

// The desktop's modal services as a test scripts them: the answers the file
// dialogs give, and a record of every box, dialog and cursor change.
class ScriptedServices : public ui::IDialogServices {
public:
    struct Box {
        QWidget* owner;
        std::string caption, text;
        dialog::MessageIcon icon;
    };
    std::vector<Box> boxes;
    std::vector<ui::FileDialogParams> dialogs;
    std::deque<std::optional<std::string>> answers;  // empty: the user cancels
    std::vector<QUrl> urls;
    std::vector<std::string> order;  // "box", "save dialog", "open dialog", "busy", "idle"

    void MessageBox(QWidget* owner, const std::string& caption, const std::string& text, dialog::MessageIcon icon) override
    {
        boxes.push_back({owner, caption, text, icon});
        order.push_back("box");
    }
    void SetBusy(bool busy) override { order.push_back(busy ? "busy" : "idle"); }
    std::optional<std::string> FileDialog(QWidget*, const ui::FileDialogParams& params) override
    {
        dialogs.push_back(params);
        order.push_back(params.save ? "save dialog" : "open dialog");
        if (answers.empty())
            return std::nullopt;
        auto a = answers.front();
        answers.pop_front();
        return a;
    }
    void OpenUrl(const QUrl& url) override { urls.push_back(url); }
};
