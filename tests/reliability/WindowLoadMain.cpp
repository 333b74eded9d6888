#include <QApplication>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

// Widgets need an application object for the whole run. Always offscreen and
// on SDL's silent driver, so the run is the same with or without a display
// or a sound card.
int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    ::setenv("SDL_AUDIODRIVER", "dummy", 0);
    // Saves leave their temporary copies behind by design; keep them in a
    // folder of this run's own instead of the shared temporary folder.
    const char* parent = std::getenv("TMPDIR");
    std::string scratch = std::string(parent && *parent ? parent : "/tmp") + "/orvikta-window-load-XXXXXX";
    if (::mkdtemp(scratch.data()))
        ::setenv("TMPDIR", scratch.c_str(), 1);
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    const int result = RUN_ALL_TESTS();
    std::error_code ec;
    std::filesystem::remove_all(scratch, ec);
    return result;
}
