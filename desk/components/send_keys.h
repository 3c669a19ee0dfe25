#pragma once
// Simulated keystrokes and window activation on the X display the program
// runs on (XTest), for the desk's scripted input.
//
// SendKeys(text) reads the whole text first (key_script.h: a bad text raises
// EKeysError and sends nothing), then sends each key down and up to the
// window that has the keyboard focus. A character is sent on the key that
// carries it in the current layout, with Shift when the layout puts it on the
// shifted level; a character no key carries (a Cyrillic letter on a Latin-only
// layout, say) is bound for the moment to a key without symbols and sent on
// it, and the key is given back its empty mapping afterwards. Without an X
// display SendKeys raises EKeysError("Cannot open the display"), so no
// keystroke is lost silently.
//
// AppActivate(caption) finds a top-level window whose title is exactly the
// caption (the window manager's client list when there is one, else the
// root's children and their children), maps and raises it, asks the window
// manager to activate it and gives it the input focus; true when such a
// window was found, false otherwise (also without a display).
//
// Thread rules: both open their own connection to the display for the call,
// so any thread may call them; the events reach the focused window in order.

#include <QString>

namespace nx::desk {

void SendKeys(const QString& text);
bool AppActivate(const QString& caption);

}  // namespace nx::desk
