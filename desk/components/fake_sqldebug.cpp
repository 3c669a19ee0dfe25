// A debugging library for the hook's tests: records what it is told and
// vetoes or rewrites the texts of event 104.
#include <cstdint>
#include <cstring>
#include <string>

namespace {
std::string g_journal;
std::string g_answer;
}  // namespace

extern "C" {

__attribute__((visibility("default"))) void Event(int32_t event, const char* name) {
  g_journal += "event " + std::to_string(event) + " " + name + ";";
}

__attribute__((visibility("default"))) int32_t Send(int32_t event, const char* name,
                                                    const char** text) {
  g_journal += "send " + std::to_string(event) + " " + name + " " + *text + ";";
  if (std::strcmp(*text, "veto") == 0) return 0;
  if (event == 104) {
    g_answer = std::string(*text) + " -- watched";
    *text = g_answer.c_str();
  }
  return 1;
}

__attribute__((visibility("default"))) int32_t DebugStart(void) {
  g_journal += "start;";
  return 1;
}

__attribute__((visibility("default"))) int32_t Debugging(void) { return 1; }

__attribute__((visibility("default"))) void DebugDone(void) { g_journal += "done;"; }

// Not part of the hook: lets the test read the journal.
__attribute__((visibility("default"))) const char* FakeJournal(void) { return g_journal.c_str(); }
}
