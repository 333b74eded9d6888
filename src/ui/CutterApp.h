#pragma once

#include <QApplication>

#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace dialog {
class IAudioDevice;
}

namespace ui {

class CCutterDlg;
class CQtDialogServices;

// The application object. InitInstance runs the main dialog modally and
// returns false once it ends, so the process exits: the program has no
// event loop of its own besides the dialog's.
//
// One optional argument, a file (`orvikta FILE`, as a file manager's "Open
// With" runs it, or `orvikta -- FILE`): once the window shows, it is opened
// as if chosen in the Open dialog. Further arguments are ignored.
class CCutterApp : public QApplication {
public:
    // `afterSeparator` is the argument after "--", which the toolkit never
    // sees (ParseCommandLine).
    CCutterApp(int& argc, char** argv, const std::optional<std::string>& afterSeparator = std::nullopt);
    ~CCutterApp() override;

    // `beforeShow`, when given, is called with the dialog and its services
    // just before the dialog runs (the test build's hooks use it).
    bool InitInstance(const std::function<void(CCutterDlg&, CQtDialogServices&)>& beforeShow = {});

    CCutterDlg* m_pMainWnd = nullptr;

private:
    std::unique_ptr<dialog::IAudioDevice> m_device;
    std::optional<std::string> m_fileArgument;  // raw bytes, absolute
};

// The whole program: answers --help, --version and a refused option without
// opening a display (CommandLine.h), else runs the window with the rest of the
// command line. `beforeShow` as for InitInstance. Returns the exit status.
int RunWindowProgram(int argc, char** argv,
                     const std::function<void(CCutterDlg&, CQtDialogServices&)>& beforeShow = {});

// Chinese for the toolkit's own texts (the standard dialogs): Qt's catalogue,
// the program's supplement to it, and Chinese as the default locale.
void InstallChineseTranslations(QCoreApplication& app);

}  // namespace ui
