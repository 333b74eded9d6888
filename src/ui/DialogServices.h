#pragma once

#include <QString>
#include <QUrl>

#include <optional>
#include <string>

#include "dialog/DialogOps.h"


class QWidget;
class QAbstractProxyModel;

namespace ui {

// Settings of a standard file dialog, in the terms the handlers use.
struct FileDialogParams {
    bool save = false;
    std::string defaultExt;   // added by the dialog when the typed name has none
    std::string initialName;  // e.g. "*.mp3"; "" for none
    std::string initialFolder;  // raw bytes; "" (or a folder that is gone) for the toolkit's choice
    std::string filter;       // "name|pattern|name|pattern|"
    bool mustExist = false;
};

// The modal services the main dialog borrows from the desktop: message boxes,
// the Open and Save As dialogs, and opening an address in the browser. The
// window uses CQtDialogServices; tests script and record their own.
// Everything runs on the user-interface thread; the dialogs block until the
// user answers.
class IDialogServices {
public:
    virtual ~IDialogServices() = default;
    // Owned by `owner`, one OK button, `caption` as its title.
    virtual void MessageBox(QWidget* owner, const std::string& caption, const std::string& text,
                            dialog::MessageIcon icon) = 0;
    // The chosen full path, or nothing when the user cancels.
    virtual std::optional<std::string> FileDialog(QWidget* owner, const FileDialogParams& params) = 0;
    // Result ignored: nothing is reported when no handler takes the address.
    virtual void OpenUrl(const QUrl& url) = 0;
    // The busy cursor over the whole program while `busy`, for work done on
    // the window's thread. Calls alternate, starting with true.
    virtual void SetBusy(bool busy) { (void)busy; }
};


// What the file dialogs show in their Size and Date Modified columns, in
// Chinese: the toolkit takes both from the system's locale, which need not be
// Chinese (and which the program does not change). The Size column is headed
// 大小 and counts in one unit system (FileSizeText). Wraps the dialog's own
// file model; set with QFileDialog::setProxyModel.
QAbstractProxyModel* NewChineseFileColumns(QObject* parent);

// A file's size as the file dialogs show it: bytes below 1024 ("972 B"),
// else KB, MB, GB or TB of 1024 each with one decimal ("2.5 KB"), as the
// Chinese desktops and the dialogs' native platform count them.
QString FileSizeText(qint64 bytes);

// "name|pattern|..." as Qt's "name (pattern);;...". A name that already ends
// in its pattern in parentheses is kept as it is; "*.*" means every file.
QString TranslateFileFilter(const std::string& filter);

class CQtDialogServices : public IDialogServices {
public:
    void MessageBox(QWidget* owner, const std::string& caption, const std::string& text, dialog::MessageIcon icon) override;
    std::optional<std::string> FileDialog(QWidget* owner, const FileDialogParams& params) override;
    void OpenUrl(const QUrl& url) override;
    void SetBusy(bool busy) override;

    // For tests and benchmarks only: the next Open dialog is answered with
    // `path` instead of being shown.
    void AnswerNextOpen(const std::string& path) { m_nextOpen = path; }

private:
    std::optional<std::string> m_nextOpen;
};

}  // namespace ui
