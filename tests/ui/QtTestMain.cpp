#include <QApplication>

#include <gtest/gtest.h>

#include "ui/DesktopText.h"

using namespace ui;

// Widgets need an application object for the whole run; always offscreen,
// so the tests behave the same with or without a display.
int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    // The program's own font rules, as the window program loads them.
    LoadCrispTextRules();
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
