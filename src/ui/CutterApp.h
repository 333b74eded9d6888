#pragma once

#include <QApplication>

#include <memory>

class CCutterDlg;
class IAudioDevice;

// The application object. InitInstance runs the main dialog modally and
// returns false once it ends, so the process exits: the program has no
// event loop of its own besides the dialog's.
class CCutterApp : public QApplication {
public:
    CCutterApp(int& argc, char** argv);
    ~CCutterApp() override;

    bool InitInstance();

    CCutterDlg* m_pMainWnd = nullptr;

private:
    std::unique_ptr<IAudioDevice> m_device;
};
