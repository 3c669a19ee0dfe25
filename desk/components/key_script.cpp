/*
 * Turns a key script into a flat list of key presses and releases. A Reader walks the text one
 * element at a time: "+", "^" and "%" press a modifier that stays down until the next key, "(" to
 * ")" keeps the modifiers pressed before it down for the whole group, "~" is Enter, braces name a
 * key or give one character, and any other character is typed as itself. Modifiers still down at
 * the end are released, innermost first.
 */
#include "desk/components/key_script.h"

#include <array>
#include <string>
#include <utility>

namespace nx::desk {

namespace {

struct NamedKey {
  const char* name;
  uint16_t vk;
};

// NamedKeyCode searches this after upper-casing, so "bksp" and "BkSp" both find 8.
constexpr std::array<NamedKey, 25> kNamedKeys{{
    {"BKSP", 8},       {"BS", 8},       {"BACKSPACE", 8}, {"BREAK", 3},   {"CAPSLOCK", 20},
    {"CLEAR", 12},     {"DEL", 46},     {"DELETE", 46},   {"DOWN", 40},   {"END", 35},
    {"ENTER", 13},     {"ESC", 27},     {"ESCAPE", 27},   {"HELP", 47},   {"HOME", 36},
    {"INS", 45},       {"LEFT", 37},    {"NUMLOCK", 144}, {"PGDN", 34},   {"PGUP", 33},
    {"PRTSC", 42},     {"RIGHT", 39},   {"SCROLLLOCK", 145}, {"TAB", 9},  {"UP", 38},
}};

// By the table these are PGUP through DOWN, INS and DEL; only keys sent through key() and braces()
// ask, never characters or modifiers.
bool IsExtended(uint16_t vk) { return (vk >= 33 && vk <= 40) || vk == 45 || vk == 46; }

class Reader {
 public:
  explicit Reader(const QString& text) : m_text(text.toStdU32String()) {}

  std::vector<KeyStroke> read() {
    while (m_pos < m_text.size()) step();
    releaseAll();
    return std::move(m_out);
  }

 private:
  // One element of the text: a modifier, a group bracket or one key.
  void step() {
    char32_t c = m_text[m_pos];
    switch (c) {
      case U'+': press(kVkShift); ++m_pos; return;
      case U'^': press(kVkControl); ++m_pos; return;
      case U'%': press(kVkMenu); ++m_pos; return;
      case U'(':
        // The modifiers pressed just before stay down until the ")".
        m_groups.push_back(std::exchange(m_pending, {}));
        ++m_pos;
        return;
      case U')':
        ++m_pos;
        // A ")" without an open group is skipped.
        if (!m_groups.empty()) {
          releaseList(m_groups.back());
          m_groups.pop_back();
        }
        return;
      case U'~': ++m_pos; key(kVkReturn); return;
      case U'{': braces(); return;
      default: ++m_pos; character(c); return;
    }
  }

  void braces() {
    // "{{}" and "{}}": a brace sent as itself; "{c}": one character.
    size_t start = m_pos + 1;
    // The first character may itself be "}" ("{}}"), so the search starts after it.
    size_t close = start + 1 < m_text.size() ? m_text.find(U'}', start + 1) : std::u32string::npos;
    // Also thrown for "{" or "{x" at the end of the text, where no "}" can follow.
    if (close == std::u32string::npos) throw EKeysError("NoClose");
    m_pos = close + 1;
    // For "{}}" start points at the first "}", the search from start+1 finds the second right
    // there, and "}" is typed.
    if (close == start + 1) {
      character(m_text[start]);
      return;
    }
    QString body = QString::fromStdU32String(m_text.substr(start, close - start));
    int count = 1;
    qsizetype blank = body.indexOf(u' ');
    QString name = body;
    if (blank >= 0) {
      bool ok = false;
      // Example: "{LEFT 3}" splits at the blank into "LEFT" and 3, giving three press-release
      // pairs of 37 with the extended flag.
      count = body.mid(blank + 1).trimmed().toInt(&ok);
      if (!ok || count < 0) throw EKeysError("Invalid Key Name");
      name = body.left(blank);
    }
    uint16_t vk = NamedKeyCode(name);
    if (vk == 0) throw EKeysError("Invalid Key Name");
    // "{TAB 0}" sends nothing but still releases the waiting modifiers.
    if (count == 0) {
      releasePending();
      return;
    }
    for (int i = 0; i < count; ++i) {
      m_out.push_back({vk, 0, true, IsExtended(vk)});
      m_out.push_back({vk, 0, false, IsExtended(vk)});
    }
    releasePending();
  }

  void press(uint16_t vk) {
    m_out.push_back({vk, 0, true, false});
    m_pending.push_back(vk);
  }

  void key(uint16_t vk) {
    m_out.push_back({vk, 0, true, IsExtended(vk)});
    m_out.push_back({vk, 0, false, IsExtended(vk)});
    releasePending();
  }

  void character(char32_t c) {
    m_out.push_back({0, c, true, false});
    m_out.push_back({0, c, false, false});
    releasePending();
  }

  void releaseList(std::vector<uint16_t>& list) {
    // Released in reverse order of pressing: "+^a" gives Shift down, Control down, a, Control up,
    // Shift up.
    for (auto it = list.rbegin(); it != list.rend(); ++it) m_out.push_back({*it, 0, false, false});
    list.clear();
  }

  void releasePending() { releaseList(m_pending); }

  void releaseAll() {
    releasePending();
    while (!m_groups.empty()) {
      releaseList(m_groups.back());
      m_groups.pop_back();
    }
  }

  std::u32string m_text;
  size_t m_pos = 0;
  std::vector<KeyStroke> m_out;
  std::vector<uint16_t> m_pending;               // modifiers waiting for the next key
  std::vector<std::vector<uint16_t>> m_groups;  // modifiers held for each open "("
};

}  // namespace

uint16_t NamedKeyCode(const QString& name) {
  QString upper = name.toUpper();
  // Example: "F1" gives 112 and "f16" 127; "F0", "F17" and "F01" fail here and, not being in the
  // table, give 0.
  if (upper.size() >= 2 && upper.size() <= 3 && upper.at(0) == u'F') {
    bool ok = false;
    int n = upper.mid(1).toInt(&ok);
    if (ok && n >= 1 && n <= 16 && !upper.mid(1).startsWith(u'0')) {
      return static_cast<uint16_t>(111 + n);
    }
  }
  for (const NamedKey& k : kNamedKeys) {
    if (upper == QLatin1String(k.name)) return k.vk;
  }
  // 0 answers any unknown name, which braces() turns into "Invalid Key Name".
  return 0;
}

std::vector<KeyStroke> ParseKeyScript(const QString& text) { return Reader(text).read(); }

}  // namespace nx::desk
