// nxinfo: starts an engine context from NORVEX.INI and the environment and
// prints the resolved configuration; "nxinfo <code>" prints the text of a
// completion code; --help and --version print usage and version. Exit status: 0, or 1 when the context cannot be started
// (its code and text are printed) or the argument is not a number.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "engine/base/completion_codes.h"
#include "engine/env/context.h"
#include "engine/env/context_table.h"
#include "nxcore.h"

namespace {

int PrintCode(const char* arg) {
  char* end = nullptr;
  errno = 0;
  long code = std::strtol(arg, &end, 10);
  if (end == arg || *end != '\0' || errno != 0 || code < INT32_MIN || code > INT32_MAX) {
    std::fprintf(stderr, "nxinfo: not a completion code: %s\n", arg);
    return 1;
  }
  // The texts are read inside a context, as any engine call; when none can
  // be started, from the engine's table.
  bool started = NXINIT(nullptr, 0) >= 0;
  char text[160] = {};
  if (started) {
    NXERRORMESSAGE(static_cast<int32_t>(code), text);
  } else {
    std::string_view t = nx::CodeText(static_cast<int>(code < -200 || code > 200 ? 101 : code));
    t.copy(text, sizeof text - 1);
  }
  std::printf("%ld: %s\n", code, text);
  if (started && (code == 1 || code == -1)) {
    NXMESSAGE(static_cast<int32_t>(code), text);
    std::printf("%s\n", text);
  }
  NXSHUT();
  return 0;
}

int PrintConfiguration() {
  int32_t rc = NXINIT(nullptr, 0);
  if (rc < 0) {
    // Without a context the text comes from the engine's table directly.
    std::printf("NXINIT failed: %d %.*s\n", rc, static_cast<int>(nx::CodeText(rc).size()),
                nx::CodeText(rc).data());
    if (rc == -1) {
      char io[300] = {};
      std::printf("%s\n", NXIOMESSAGE(io));
    }
    return 1;
  }
  nx::Context* cx = nx::CurrentContext();
  const nx::Limits& l = cx->limits();
  std::printf("NORVEX.INI:          %s\n",
              cx->ini_path().empty() ? "(none found)" : cx->ini_path().c_str());
  std::printf("Context number:      %d\n", cx->number());
  std::printf("TablesCnt:           %u\n", l.tables_cnt);
  std::printf("NxHandles:           %u\n", l.nx_handles);
  std::printf("TaskHandles:         %u\n", l.task_handles);
  std::printf("TransMode:           %u\n", l.trans_mode);
  std::printf("LockTout:            %u s\n", l.lock_tout);
  std::printf("TransTout:           %u s\n", l.trans_tout);
  std::printf("PollDelay:           %u ms\n", l.poll_delay);
  std::printf("Network name:        %s\n", cx->net_name().empty() ? "(none)" : cx->net_name().c_str());
  char dir[141] = {};
  std::printf("Net files directory: %s\n", NXNETPATH(dir));
  std::printf("Temporary files:     %s\n", NXTMPPATH(dir));
  std::printf("Transaction log:     %s\n", cx->trt_path().c_str());
  NXSHUT();
  return 0;
}

constexpr char kUsage[] =
    "usage: nxinfo [completion-code]\n"
    "Prints the engine configuration resolved from NORVEX.INI and the environment,\n"
    "or the text of a completion code.\n"
    "  -h, --help     show this help\n"
    "  -V, --version  show the version\n";

}  // namespace

int main(int argc, char** argv) {
  if (argc == 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) {
    std::fputs(kUsage, stdout);
    return 0;
  }
  if (argc == 2 && (std::strcmp(argv[1], "--version") == 0 || std::strcmp(argv[1], "-V") == 0)) {
    std::printf("nxinfo %s\n", NX_VERSION);
    return 0;
  }
  if (argc > 2) {
    std::fputs(kUsage, stderr);
    return 2;
  }
  return argc == 2 ? PrintCode(argv[1]) : PrintConfiguration();
}
