// The keystroke language read into key strokes; expected sequences written
// out by hand from the rules of the language.
#include "desk/components/key_script.h"

#include <gtest/gtest.h>

namespace nx::desk {
namespace {

KeyStroke Down(uint16_t vk, bool ext = false) { return {vk, 0, true, ext}; }
KeyStroke Up(uint16_t vk, bool ext = false) { return {vk, 0, false, ext}; }
KeyStroke ChDown(char32_t c) { return {0, c, true, false}; }
KeyStroke ChUp(char32_t c) { return {0, c, false, false}; }

std::vector<KeyStroke> Tap(uint16_t vk, bool ext = false) { return {Down(vk, ext), Up(vk, ext)}; }
std::vector<KeyStroke> Ch(char32_t c) { return {ChDown(c), ChUp(c)}; }

std::vector<KeyStroke> Cat(std::initializer_list<std::vector<KeyStroke>> parts) {
  std::vector<KeyStroke> out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

TEST(KeyScript, ReadsEachElementOfTheLanguage) {
  struct Case {
    const char* text;
    std::vector<KeyStroke> want;
  } cases[] = {
      // Every character is sent, the last included.
      {"ab", Cat({Ch(U'a'), Ch(U'b')})},
      {"Щ", Ch(U'Щ')},
      // A modifier holds for the next key only.
      {"+ab", Cat({{Down(16)}, Ch(U'a'), {Up(16)}, Ch(U'b')})},
      // Before a group it holds to the closing parenthesis.
      {"+(ab)c", Cat({{Down(16)}, Ch(U'a'), Ch(U'b'), {Up(16)}, Ch(U'c')})},
      // Modifiers stack and are released in reverse order after the key.
      {"^%{DEL}", Cat({{Down(17), Down(18)}, Tap(46, true), {Up(18), Up(17)}})},
      {"~", Tap(13)},
      {"{enter}", Tap(13)},
      {"{LEFT 3}", Cat({Tap(37, true), Tap(37, true), Tap(37, true)})},
      {"{TAB}{F1}{f16}{PGDN}{BS}", Cat({Tap(9), Tap(112), Tap(127), Tap(34, true), Tap(8)})},
      // Braces and the language's own characters sent as themselves.
      {"{{}{}}{+}{~}{(}", Cat({Ch(U'{'), Ch(U'}'), Ch(U'+'), Ch(U'~'), Ch(U'(')})},
      // A group left open is closed at the end; nothing stays pressed.
      {"^(ab", Cat({{Down(17)}, Ch(U'a'), Ch(U'b'), {Up(17)}})},
      // A trailing modifier is released too.
      {"a+", Cat({Ch(U'a'), {Down(16), Up(16)}})},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ParseKeyScript(QString::fromUtf8(c.text)), c.want) << c.text;
  }
}

TEST(KeyScript, BadTextsRaiseTheirMessages) {
  struct Case {
    const char* text;
    const char* message;
  } cases[] = {
      {"{NOPE}", "Invalid Key Name"}, {"{F17}", "Invalid Key Name"}, {"{F0}", "Invalid Key Name"},
      {"{LEFT x}", "Invalid Key Name"}, {"{ENTER", "NoClose"},      {"abc{", "NoClose"},
  };
  for (const Case& c : cases) {
    try {
      ParseKeyScript(QString::fromUtf8(c.text));
      ADD_FAILURE() << c.text << " was accepted";
    } catch (const EKeysError& e) {
      EXPECT_STREQ(e.what(), c.message) << c.text;
    }
  }
}

TEST(KeyScript, NamedKeysTable) {
  EXPECT_EQ(NamedKeyCode("backspace"), 8);
  EXPECT_EQ(NamedKeyCode("BREAK"), 3);
  EXPECT_EQ(NamedKeyCode("CapsLock"), 20);
  EXPECT_EQ(NamedKeyCode("SCROLLLOCK"), 145);
  EXPECT_EQ(NamedKeyCode("NUMLOCK"), 144);
  EXPECT_EQ(NamedKeyCode("PRTSC"), 42);
  EXPECT_EQ(NamedKeyCode("HELP"), 47);
  EXPECT_EQ(NamedKeyCode("INSERT"), 0);
  EXPECT_EQ(NamedKeyCode(""), 0);
}

}  // namespace
}  // namespace nx::desk
