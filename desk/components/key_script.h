#pragma once
// The keystroke language of SendKeys, read into key presses and releases.
//
//   text        sent character by character, every character (the last too)
//   + ^ %       press Shift, Ctrl, Alt; released after the next key, or, when
//               a "(" follows, after its closing ")"
//   ( ... )     a group: the modifiers pressed before it stay down for all of it
//   ~           Enter
//   {NAME}      a named key (case-insensitive, table below); {NAME n} sends
//               it n times; {{} sends "{", {}} sends "}", {c} sends the one
//               character c as itself (so {+}, {~}, {(} send those characters)
//
// Named keys and their virtual-key codes: BKSP, BS, BACKSPACE 8; BREAK 3;
// CAPSLOCK 20; CLEAR 12; DEL, DELETE 46; DOWN 40; END 35; ENTER 13; ESC,
// ESCAPE 27; F1..F16 112..127; HELP 47; HOME 36; INS 45; LEFT 37; NUMLOCK
// 144; PGDN 34; PGUP 33; PRTSC 42; RIGHT 39; SCROLLLOCK 145; TAB 9; UP 38.
// The keys 33 to 40, 45 and 46 are marked extended (the keys of the editing
// block, not of the numeric keypad).
//
// A name outside the table raises EKeysError("Invalid Key Name"); a "{"
// without its "}" raises EKeysError("NoClose"). Nothing is sent for a text
// that raises: the whole text is read before the first key goes out.

#include <QString>
#include <cstdint>
#include <stdexcept>
#include <vector>

namespace nx::desk {

class EKeysError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Virtual-key codes of the modifiers and of Enter.
inline constexpr uint16_t kVkShift = 16;
inline constexpr uint16_t kVkControl = 17;
inline constexpr uint16_t kVkMenu = 18;  // Alt
inline constexpr uint16_t kVkReturn = 13;

// One key going down or up: a virtual key (vk != 0) or a character (ch, for
// which the sender finds the key and the shift state in the current layout).
struct KeyStroke {
  uint16_t vk = 0;
  char32_t ch = 0;
  bool down = true;
  bool extended = false;

  bool operator==(const KeyStroke&) const = default;
};

// The key code of a name of the table above (any case), 0 when unknown.
uint16_t NamedKeyCode(const QString& name);

// Reads text into the key strokes it stands for.
std::vector<KeyStroke> ParseKeyScript(const QString& text);

}  // namespace nx::desk
