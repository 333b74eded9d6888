// orvikta-testbed: the program's window with the test hooks (TestHooks.h)
// installed. Built for the end-to-end test, the window benchmark and the
// screenshot script; never installed.
#include <cstdio>
#include <memory>

#include "CutterApp.h"
#include "DialogTemplate.h"
#include "TestHooks.h"

int main(int argc, char** argv)
{
    try {
        CCutterApp app(argc, argv);
        std::unique_ptr<CTestHooks> hooks;
        app.InitInstance(
            [&hooks](CCutterDlg& dlg, CQtDialogServices& services) { hooks = std::make_unique<CTestHooks>(dlg, services); });
    } catch (const TemplateError& e) {
        std::fprintf(stderr, "orvikta-testbed: broken resources: %s\n", e.what());
        return 1;
    }
    return 0;
}
