/*
 * Opens its own connection to the X display, hashes the current cursor image's pixels and returns
 * "width x height : hash" as text, or empty when the display or cursor image cannot be read.
 */
#include "PointerFingerprint.h"

#include <X11/Xlib.h>
#include <X11/extensions/Xfixes.h>

#include <cstdint>

std::string PointerFingerprint(const std::string& display)
{
    Display* x = XOpenDisplay(display.c_str());
    if (!x)
        return {};
    std::string shape;
    if (XFixesCursorImage* image = XFixesGetCursorImage(x)) {
        std::uint64_t hash = 1469598103934665603ull;  // FNV-1a over the pixels
        for (int i = 0; i < image->width * image->height; ++i)
            hash = (hash ^ static_cast<std::uint64_t>(image->pixels[i])) * 1099511628211ull;
        // A 32x32 cursor gives "32x32:" then the decimal hash, so two cursors whose pixels hash
        // alike but differ in size still differ.
        shape = std::to_string(image->width) + "x" + std::to_string(image->height) + ":" + std::to_string(hash);
        XFree(image);
    }
    XCloseDisplay(x);
    return shape;
}
