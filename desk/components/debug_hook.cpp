/*
 * Manages one process-wide, optional debugging library opened with dlopen. debugInit looks for the
 * switch, checks owner and permissions of the directory and of the file, opens the file and
 * resolves all five entry points into a local Hook. The static Hook is filled only when every
 * entry point resolves, so a partial load leaves the hook empty. Each wrapper checks its function
 * pointer and gives a neutral answer when it is null, and debugFinish calls DebugDone, closes the
 * library and empties the hook.
 */
#include "desk/components/debug_hook.h"

#include <dlfcn.h>
#include <sys/stat.h>
#include <unistd.h>

#include "desk/components/message_box_seam.h"

namespace nx::desk {
namespace {

constexpr char kLibraryName[] = "libSQLDEBUG.so";

struct Hook {
  void* module = nullptr;
  void (*event)(int32_t, const char*) = nullptr;
  int32_t (*send)(int32_t, const char*, const char**) = nullptr;
  int32_t (*debugStart)() = nullptr;
  int32_t (*debugging)() = nullptr;
  void (*debugDone)() = nullptr;
};

// Function-local static, built on first use and shared by every wrapper.
Hook& hook() {
  static Hook h;
  return h;
}

// Root or the program's user owns it, and only the owner may write it.
bool safeToLoad(const QByteArray& path) {
  struct stat st {};
  if (stat(path.constData(), &st) != 0) return false;
  // Both the directory and the file go through this check, so both regular files and directories
  // are accepted.
  if (!S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode)) return false;
  if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0) return false;
  return st.st_uid == 0 || st.st_uid == geteuid();
}

void showError(const QString& text) {
  showMessageBox(MessageKind::kError, QStringLiteral("ERROR!"), text);
}

template <typename F>
bool bind(void* module, const char* name, F& target) {
  // dlsym gives void*; it is cast to the exact entry-point type the target holds.
  target = reinterpret_cast<F>(dlsym(module, name));
  if (target) return true;
  showError(QStringLiteral("Cannot find DLL procedure \"%1\"").arg(QLatin1String(name)));
  return false;
}

}  // namespace

bool debugInit(const QStringList& arguments, const QString& programDir) {
  bool wanted = false;
  // Index 0 is the program; the switch may stand anywhere after it, in any case.
  for (qsizetype i = 1; i < arguments.size(); ++i) {
    if (arguments[i].compare(QLatin1String("DEBUG"), Qt::CaseInsensitive) == 0) wanted = true;
  }
  // Without the switch, or with the library already loaded, nothing is loaded and the current
  // state is returned, so a second call never reloads.
  if (!wanted || hook().module) return hook().module != nullptr;
  QByteArray dir = programDir.toUtf8();
  QByteArray path = dir + '/' + kLibraryName;
  void* module = nullptr;
  // A relative directory is refused before any file check (the "." case in the tests).
  if (dir.startsWith('/') && safeToLoad(dir) && safeToLoad(path)) {
    // RTLD_NOW resolves the library's symbols at load, so unresolved references fail here;
    // RTLD_LOCAL keeps its symbols out of the global namespace.
    module = dlopen(path.constData(), RTLD_NOW | RTLD_LOCAL);
  }
  if (!module) {
    showError(QStringLiteral("Cannot load library \"%1\"").arg(QLatin1String(kLibraryName)));
    return false;
  }
  Hook h;
  h.module = module;
  if (!bind(module, "Event", h.event) || !bind(module, "Send", h.send) ||
      !bind(module, "DebugStart", h.debugStart) || !bind(module, "Debugging", h.debugging) ||
      !bind(module, "DebugDone", h.debugDone)) {
    // The library is closed when any entry point is missing, and hook() is left as it was.
    dlclose(module);
    return false;
  }
  hook() = h;
  // Runs only after hook() is filled, because the DebugStart wrapper reads its pointer from there.
  DebugStart();
  return true;
}

void debugFinish() {
  if (!hook().module) return;
  DebugDone();
  dlclose(hook().module);
  // Resetting empties every pointer, so the wrappers give neutral answers and debugInit can load
  // again.
  hook() = Hook{};
}

bool DebugStart() { return hook().debugStart && hook().debugStart() != 0; }
bool Debugging() { return hook().debugging && hook().debugging() != 0; }

void Event(int32_t event, const QString& name) {
  if (hook().event) hook().event(event, name.toUtf8().constData());
}

bool Send(int32_t event, const QString& name, QString& text) {
  if (!hook().send) return true;
  // The UTF-8 buffer must outlive the call, because the library receives a pointer into it.
  QByteArray utf8 = text.toUtf8();
  const char* given = utf8.constData();
  const char* answer = given;
  // A non-zero answer lets the operation go on; 0 vetoes it.
  bool goOn = hook().send(event, name.toUtf8().constData(), &answer) != 0;
  // An unchanged or null pointer keeps the text; any other pointer is copied in before the
  // library's next call can invalidate it.
  if (answer && answer != given) text = QString::fromUtf8(answer);
  return goOn;
}

void DebugDone() {
  if (hook().debugDone) hook().debugDone();
}

}  // namespace nx::desk
