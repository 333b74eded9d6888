#include <QApplication>

#include <gtest/gtest.h>

#include <cstdlib>

// Widgets need an application object for the whole run. Always offscreen and
// on SDL's silent driver, so the run is the same with or without a display
// or a sound card.
int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    ::setenv("SDL_AUDIODRIVER", "dummy", 0);
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
