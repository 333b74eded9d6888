// orvikta-testbed: the program's window with the test hooks (TestHooks.h)
// installed. Built for the end-to-end test, the window benchmark and the
// screenshot script; never installed.
#include <memory>

#include "TestHooks.h"
#include "ui/CutterApp.h"

using namespace ui;

int main(int argc, char** argv)
{
    std::unique_ptr<CTestHooks> hooks;
    return RunWindowProgram(argc, argv, [&hooks](CCutterDlg& dlg, CQtDialogServices& services) {
        hooks = std::make_unique<CTestHooks>(dlg, services);
    });
}
