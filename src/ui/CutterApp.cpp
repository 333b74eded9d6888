#include "ui/CutterApp.h"

#include <QLibraryInfo>
#include <QLocale>
#include <QTimer>
#include <QTranslator>

#include <cstdio>

#include "dialog/AudioDevice.h"
#include "ui/AudioDeviceCommands.h"
#include "ui/CommandLine.h"
#include "ui/CutterDlg.h"
#include "ui/DesktopText.h"
#include "ui/DialogServices.h"
#include "ui/DialogTemplate.h"
#include "ui/FileArguments.h"
#include "ui/VersionInfo.h"

namespace ui {

// The dialog is written in its own vocabulary: control ids, the clip
// state, the audio-device commands.
using namespace dialog;

CCutterApp::CCutterApp(int& argc, char** argv, const std::optional<std::string>& afterSeparator)
    : QApplication(argc, argv)
{
    UseUtf8CharacterType();
    const VersionInfo version = LoadVersionInfo();
    setApplicationName(version.productName);
    setApplicationVersion(version.fileVersion);
    setOrganizationName("Zelvano");
    setOrganizationDomain("zelvano.example");
    setDesktopFileName("orvikta");
    InstallChineseTranslations(*this);
    // Qt has taken its own options out of argv by now.
    m_fileArgument = FileArgument(argc, argv, afterSeparator);
}

int RunWindowProgram(int argc, char** argv, const std::function<void(CCutterDlg&, CQtDialogServices&)>& beforeShow)
{
    CommandLine line = ParseCommandLine(argc, argv);
    switch (line.action) {
    case CommandLine::Action::Help:
        std::printf("%s\n%s", kWindowUsage, kWindowHelp);
        return std::fflush(stdout) == 0 ? 0 : 1;
    case CommandLine::Action::Version:
        std::printf("orvikta %s\n", ORVIKTA_VERSION);
        return std::fflush(stdout) == 0 ? 0 : 1;
    case CommandLine::Action::Refuse:
        std::fprintf(stderr, "orvikta: unknown option %s\n%s", line.refused.c_str(), kWindowUsage);
        return 2;
    case CommandLine::Action::Run:
        break;
    }
    LoadCrispTextRules();
    // The toolkit may expect its argv to end in a null pointer, as main's does.
    int toolkitArgc = static_cast<int>(line.toolkitArgs.size());
    line.toolkitArgs.push_back(nullptr);
    try {
        CCutterApp app(toolkitArgc, line.toolkitArgs.data(), line.afterSeparator);
        app.InitInstance(beforeShow);
    } catch (const TemplateError& e) {
        std::fprintf(stderr, "orvikta: broken resources: %s\n", e.what());
        return 1;
    }
    return 0;
}

CCutterApp::~CCutterApp() = default;

void InstallChineseTranslations(QCoreApplication& app)
{
    // The standard dialogs speak the program's language when Qt's own
    // translations are installed; the program's texts are Chinese already.
    const QLocale chinese(QLocale::Chinese, QLocale::China);
    auto* qtText = new QTranslator(&app);
    if (qtText->load(chinese, "qtbase", "_", QLibraryInfo::path(QLibraryInfo::TranslationsPath)))
        app.installTranslator(qtText);
    // What that catalogue lacks (Qt 6 moved the file types to a context of
    // their own), from the program's resources.
    auto* ownText = new QTranslator(&app);
    if (ownText->load(QStringLiteral(":/i18n/orvikta_zh_CN.qm")))
        app.installTranslator(ownText);
    // File type names in the dialogs follow the default locale.
    QLocale::setDefault(chinese);
}

bool CCutterApp::InitInstance(const std::function<void(CCutterDlg&, CQtDialogServices&)>& beforeShow)
{
    m_device = std::make_unique<AudioDeviceCommands>();
    CQtDialogServices services;
    CCutterDlg dlg(*m_device, services);
    m_pMainWnd = &dlg;
    if (beforeShow)
        beforeShow(dlg, services);
    if (m_fileArgument)
        QTimer::singleShot(0, &dlg, [&dlg, path = *m_fileArgument] { dlg.OpenPath(path); });
    dlg.exec();
    m_pMainWnd = nullptr;
    return false;
}

}  // namespace ui
