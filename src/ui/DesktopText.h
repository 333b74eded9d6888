#pragma once

namespace ui {

// Text as the desktop gets it from this program, set up once per process
// around the creation of the application object.

// Loads the program's own font rules (res/crisp-text.conf: the dialog's
// Chinese from the font's bitmap strikes at the sizes it has them) into this
// process's fontconfig, after the system's own. Call before the application
// object exists, before the toolkit reads any font. False when fontconfig
// refused them; the text is then drawn as the system sets it.
bool LoadCrispTextRules();

// Makes the C library's character type UTF-8 when the environment's locale
// is not (a shell without LANG gives "C"). Xlib writes the old-style window
// title (WM_NAME) in the character type's encoding: under "C" the Chinese
// title of a file dialog would be its raw UTF-8 bytes marked as Latin-1, which
// window managers and tools read as garbage. Call once the application object
// exists: it sets the locale from the environment again.
void UseUtf8CharacterType();

}  // namespace ui
