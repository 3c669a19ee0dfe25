#include "desk/components/send_keys.h"

#include <mutex>
#include <vector>

#include "desk/components/key_script.h"

// X11 headers last: they define macros (None, Bool, Status, KeyPress) that
// Qt's headers also use as names.
#include <X11/XKBlib.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

namespace nx::desk {

namespace {

// One connection to the display for one call; errors of requests on windows
// that vanish meanwhile are ignored instead of ending the program (Xlib's
// default handler exits).
class DisplayConnection {
 public:
  DisplayConnection() : m_display(XOpenDisplay(nullptr)) {
    if (m_display) m_previous = XSetErrorHandler(&IgnoreErrors);
  }
  ~DisplayConnection() {
    if (!m_display) return;
    XSync(m_display, False);
    XSetErrorHandler(m_previous);
    XCloseDisplay(m_display);
  }
  DisplayConnection(const DisplayConnection&) = delete;
  DisplayConnection& operator=(const DisplayConnection&) = delete;

  Display* get() const { return m_display; }

 private:
  static int IgnoreErrors(Display*, XErrorEvent*) { return 0; }

  Display* m_display;
  XErrorHandler m_previous = nullptr;
};

KeySym VirtualKeySym(uint16_t vk) {
  if (vk >= 112 && vk <= 127) return XK_F1 + (vk - 112);
  switch (vk) {
    case 3: return XK_Break;
    case 8: return XK_BackSpace;
    case 9: return XK_Tab;
    case 12: return XK_Clear;
    case 13: return XK_Return;
    case 16: return XK_Shift_L;
    case 17: return XK_Control_L;
    case 18: return XK_Alt_L;
    case 20: return XK_Caps_Lock;
    case 27: return XK_Escape;
    case 33: return XK_Page_Up;
    case 34: return XK_Page_Down;
    case 35: return XK_End;
    case 36: return XK_Home;
    case 37: return XK_Left;
    case 38: return XK_Up;
    case 39: return XK_Right;
    case 40: return XK_Down;
    case 42: return XK_Print;
    case 45: return XK_Insert;
    case 46: return XK_Delete;
    case 47: return XK_Help;
    case 144: return XK_Num_Lock;
    case 145: return XK_Scroll_Lock;
    default: return NoSymbol;
  }
}

KeySym CharacterKeySym(char32_t c) {
  if (c == U'\n' || c == U'\r') return XK_Return;
  if (c == U'\t') return XK_Tab;
  if ((c >= 0x20 && c <= 0x7E) || (c >= 0xA0 && c <= 0xFF)) return c;  // Latin-1 keysyms
  return 0x01000000 | c;                                                // Unicode keysyms
}

// Keys this process bound to characters no key carried. They are keys
// without any symbol (no key of the keyboard produces them), so they keep
// their character afterwards and are used again; when every such key is
// taken, the oldest binding is replaced.
std::mutex g_spareMutex;
std::vector<KeyCode> g_boundSpares;
size_t g_nextReuse = 0;

KeyCode BindSpareKey(Display* d, KeySym sym) {
  std::lock_guard<std::mutex> lock(g_spareMutex);
  int minCode = 0, maxCode = 0;
  XDisplayKeycodes(d, &minCode, &maxCode);
  int perCode = 0;
  KeySym* map = XGetKeyboardMapping(d, static_cast<KeyCode>(minCode), maxCode - minCode + 1,
                                    &perCode);
  if (!map) return 0;
  KeyCode chosen = 0;
  for (int code = maxCode; code >= minCode && chosen == 0; --code) {
    bool empty = true;
    for (int i = 0; i < perCode; ++i) {
      if (map[(code - minCode) * perCode + i] != NoSymbol) empty = false;
    }
    if (empty) chosen = static_cast<KeyCode>(code);
  }
  XFree(map);
  if (chosen != 0) {
    g_boundSpares.push_back(chosen);
  } else if (!g_boundSpares.empty()) {
    chosen = g_boundSpares[g_nextReuse++ % g_boundSpares.size()];
  } else {
    return 0;
  }
  KeySym syms[2] = {sym, sym};
  XChangeKeyboardMapping(d, chosen, 2, syms, 1);
  XSync(d, False);
  return chosen;
}

// The key and the shift level that give sym in the first group of the layout.
bool FindKey(Display* d, KeySym sym, KeyCode* code, bool* shifted) {
  KeyCode kc = XKeysymToKeycode(d, sym);
  if (kc == 0) return false;
  if (XkbKeycodeToKeysym(d, kc, 0, 0) == sym) {
    *code = kc;
    *shifted = false;
    return true;
  }
  if (XkbKeycodeToKeysym(d, kc, 0, 1) == sym) {
    *code = kc;
    *shifted = true;
    return true;
  }
  return false;
}

class KeySender {
 public:
  explicit KeySender(Display* d) : m_d(d) {}

  void send(const KeyStroke& k) {
    if (k.vk != 0) {
      KeyCode kc = XKeysymToKeycode(m_d, VirtualKeySym(k.vk));
      if (k.vk == kVkShift) m_shiftDown = k.down;
      if (kc != 0) XTestFakeKeyEvent(m_d, kc, k.down ? True : False, CurrentTime);
      return;
    }
    KeySym sym = CharacterKeySym(k.ch);
    KeyCode kc = 0;
    bool shifted = false;
    if (!FindKey(m_d, sym, &kc, &shifted)) {
      kc = BindSpareKey(m_d, sym);
      shifted = false;
      if (kc == 0) return;
    }
    KeyCode shift = XKeysymToKeycode(m_d, XK_Shift_L);
    bool wrap = shifted && !m_shiftDown && shift != 0;
    if (k.down && wrap) XTestFakeKeyEvent(m_d, shift, True, CurrentTime);
    XTestFakeKeyEvent(m_d, kc, k.down ? True : False, CurrentTime);
    if (!k.down && wrap) XTestFakeKeyEvent(m_d, shift, False, CurrentTime);
  }

 private:
  Display* m_d;
  bool m_shiftDown = false;
};

QString WindowTitle(Display* d, Window w) {
  Atom netName = XInternAtom(d, "_NET_WM_NAME", False);
  Atom utf8 = XInternAtom(d, "UTF8_STRING", False);
  Atom type = 0;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  if (XGetWindowProperty(d, w, netName, 0, 1024, False, utf8, &type, &format, &count, &after,
                         &data) == Success &&
      data != nullptr) {
    QString title = type == utf8 && format == 8
                        ? QString::fromUtf8(reinterpret_cast<const char*>(data),
                                            static_cast<qsizetype>(count))
                        : QString();
    XFree(data);
    if (!title.isEmpty()) return title;
  }
  XTextProperty text{};
  if (XGetWMName(d, w, &text) == 0 || text.value == nullptr) return {};
  char** list = nullptr;
  int n = 0;
  QString title;
  if (Xutf8TextPropertyToTextList(d, &text, &list, &n) == Success && n > 0 && list) {
    title = QString::fromUtf8(list[0]);
  }
  if (list) XFreeStringList(list);
  XFree(text.value);
  return title;
}

std::vector<Window> TopLevelWindows(Display* d) {
  std::vector<Window> out;
  Window root = DefaultRootWindow(d);
  Atom clientList = XInternAtom(d, "_NET_CLIENT_LIST", False);
  Atom type = 0;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  if (XGetWindowProperty(d, root, clientList, 0, 65536, False, XA_WINDOW, &type, &format, &count,
                         &after, &data) == Success &&
      data != nullptr) {
    if (type == XA_WINDOW && format == 32) {
      const auto* ids = reinterpret_cast<const unsigned long*>(data);  // 32-bit items as longs
      out.assign(ids, ids + count);
    }
    XFree(data);
    if (!out.empty()) return out;
  }
  // No window manager's list: the root's children and, for a manager that
  // reparents without keeping the list, their children.
  Window parent = 0, unused = 0;
  Window* children = nullptr;
  unsigned int n = 0;
  if (XQueryTree(d, root, &unused, &parent, &children, &n) == 0) return out;
  for (unsigned int i = 0; i < n; ++i) {
    out.push_back(children[i]);
    Window* inner = nullptr;
    unsigned int m = 0;
    if (XQueryTree(d, children[i], &unused, &parent, &inner, &m) != 0) {
      out.insert(out.end(), inner, inner + m);
      if (inner) XFree(inner);
    }
  }
  if (children) XFree(children);
  return out;
}

}  // namespace

void SendKeys(const QString& text) {
  std::vector<KeyStroke> strokes = ParseKeyScript(text);  // raises before anything is sent
  DisplayConnection display;
  if (!display.get()) throw EKeysError("Cannot open the display");
  KeySender sender(display.get());
  for (const KeyStroke& k : strokes) sender.send(k);
  XFlush(display.get());
}

bool AppActivate(const QString& caption) {
  DisplayConnection display;
  Display* d = display.get();
  if (!d) return false;
  for (Window w : TopLevelWindows(d)) {
    if (WindowTitle(d, w) != caption) continue;
    XMapRaised(d, w);
    Window root = DefaultRootWindow(d);
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = w;
    event.xclient.message_type = XInternAtom(d, "_NET_ACTIVE_WINDOW", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = 2;  // a request on the user's behalf
    event.xclient.data.l[1] = CurrentTime;
    XSendEvent(d, root, False, SubstructureRedirectMask | SubstructureNotifyMask, &event);
    XSync(d, False);
    XWindowAttributes attributes{};
    if (XGetWindowAttributes(d, w, &attributes) != 0 && attributes.map_state == IsViewable) {
      XSetInputFocus(d, w, RevertToParent, CurrentTime);
    }
    return true;
  }
  return false;
}

}  // namespace nx::desk
