#pragma once
// The debugging hook: an outside debugging library that watches connections
// and statements.
//
// It is off unless the program was started with the argument "DEBUG" (any
// case). Then debugInit loads "libSQLDEBUG.so" from the program's own
// directory, by its absolute path only, and only when neither the file nor the
// directory is writable by group or others and both belong to root or to the
// program's user; it binds the five entry points below and calls DebugStart.
// A missing or refused library shows "Cannot load library \"...\"", a missing
// entry point "Cannot find DLL procedure \"name\"", in a message box captioned
// "ERROR!"; the hook then stays off and the program goes on.
//
// The library's C entry points (all must be exported):
//   void    Event(int32_t event, const char* name);
//   int32_t Send(int32_t event, const char* name, const char** text);
//           0 vetoes; the library may point *text at its own NUL-terminated
//           text (kept valid until its next call), which replaces the text.
//   int32_t DebugStart(void);   int32_t Debugging(void);   void DebugDone(void);
// Names and texts are UTF-8; a name is the sender's debug name: its owner's
// name, ".", its own name.
//
// Events: Event 102 a database connected, 103 disconnected; Send 104 a
// statement about to be evaluated, 107/109 a script before preprocessing,
// 108/110 after it or a generated modification script.
//
// Without the hook: DebugStart and Debugging answer false, Send answers true
// and leaves the text, Event and DebugDone do nothing.
//
// Thread rules: the GUI thread.

#include <QString>
#include <QStringList>
#include <cstdint>

namespace nx::desk {

inline constexpr int32_t kDebugConnected = 102;
inline constexpr int32_t kDebugDisconnected = 103;
inline constexpr int32_t kDebugEvaluate = 104;
inline constexpr int32_t kDebugDatasetScript = 107;
inline constexpr int32_t kDebugDatasetParsed = 108;
inline constexpr int32_t kDebugUpdateScript = 109;
inline constexpr int32_t kDebugUpdateParsed = 110;

// Decides the hook from the program's arguments (the first is the program)
// and loads the library from |programDir|. Gives whether the hook is on.
bool debugInit(const QStringList& arguments, const QString& programDir);
// Calls DebugDone and unloads the library.
void debugFinish();

bool DebugStart();
bool Debugging();
void Event(int32_t event, const QString& name);
bool Send(int32_t event, const QString& name, QString& text);
void DebugDone();

}  // namespace nx::desk
