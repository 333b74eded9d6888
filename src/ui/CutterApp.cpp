#include "CutterApp.h"

#include <QLibraryInfo>
#include <QLocale>
#include <QTranslator>

#include <cstdio>

#include "AudioDevice.h"
#include "CutterDlg.h"
#include "DialogServices.h"
#include "DialogTemplate.h"
#include "Mp3AudioDevice.h"
#include "TestHooks.h"
#include "VersionInfo.h"

CCutterApp::CCutterApp(int& argc, char** argv) : QApplication(argc, argv)
{
    const VersionInfo version = LoadVersionInfo();
    setApplicationName(version.productName);
    setApplicationVersion(version.fileVersion);
    setOrganizationName("Zelvano");
    setOrganizationDomain("zelvano.example");
    setDesktopFileName("orvikta");
    // The standard dialogs speak the program's language when Qt's own
    // translations are installed; the program's texts are Chinese already.
    auto* qtText = new QTranslator(this);
    if (qtText->load(QLocale(QLocale::Chinese, QLocale::China), "qtbase", "_",
                     QLibraryInfo::path(QLibraryInfo::TranslationsPath)))
        installTranslator(qtText);
}

CCutterApp::~CCutterApp() = default;

bool CCutterApp::InitInstance()
{
    m_device = CreateMp3AudioDevice();
    CQtDialogServices services;
    CCutterDlg dlg(*m_device, services);
    m_pMainWnd = &dlg;
    CTestHooks hooks(dlg, services);
    dlg.exec();
    m_pMainWnd = nullptr;
    return false;
}
