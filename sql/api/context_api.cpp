// Exports of the SQL library's life cycle, errors and control.
#include <cstring>
#include <memory>

#include "nxsql.h"
#include "sql/api/api_guard.h"
#include "sql/query/having.h"
#include "sql/modify/modify.h"
#include "sql/query/query_exec.h"

namespace nx::sql {
namespace {

// Hosts must supply at least this many bytes: a message is cut to 255 bytes plus the terminating
// NUL.
constexpr size_t kMessageBufferSize = 256;

// A callback whose value is -1 is treated the same as null, that is, as no callback.
template <typename F>
F CallbackOrNone(F f) {
  return reinterpret_cast<intptr_t>(f) == -1 ? nullptr : f;
}

// A SabCount or StackSize of zero or less keeps the SqlSettings default. Transactions are enabled
// only when bit 0 of TransMode is set.
SqlSettings SettingsFrom(const TNlInitRec& rec) {
  SqlSettings s;
  s.on_error = CallbackOrNone(rec.OnError);
  s.on_syntax = CallbackOrNone(rec.OnSyntax);
  s.on_print = CallbackOrNone(rec.OnPrint);
  s.on_yield = CallbackOrNone(rec.OnYield);
  if (rec.SabCount > 0) s.sab_count = rec.SabCount;
  if (rec.StackSize > 0) s.stack_size = rec.StackSize;
  s.open_mode = rec.OpenMode;
  s.compile_options = rec.CompileOptions;
  s.like_options = rec.LikeOptions;
  s.transactions_enabled = (rec.Nx.TransMode & 1) != 0;
  return s;
}

// A null buffer is skipped. A message of 300 bytes copies 255 of them and puts the NUL at index
// 255.
void CopyMessage(const std::string& message, char* buffer) {
  if (buffer == nullptr) return;
  size_t n = std::min(message.size(), kMessageBufferSize - 1);
  std::memcpy(buffer, message.data(), n);
  buffer[n] = '\0';
}

// A context already present returns 0 at once, so the record is ignored. A null record means all
// fields are zero. If anything throws after NXINIT succeeded, NXSHUT undoes the engine start, and
// the context is installed only as the last step.
int32_t Init(const TNlInitRec* record) {
  if (CurrentContext() != nullptr) return 0;
  TNlInitRec rec{};
  if (record != nullptr) rec = *record;
  // Every context of the SQL library has a network name.
  if (rec.Nx.NetName == nullptr || rec.Nx.NetName[0] == '\0') rec.Nx.NetName = "NRSQL";
  if (rec.Nx.MainHeapSize == 0) rec.Nx.MainHeapSize = 400000;
  if (NXINIT(&rec.Nx, NX_INIT_REC_SIZE) < 0) return Negative(SqlErr::kNxInit);
  try {
    auto cx = std::make_unique<SqlContext>(SettingsFrom(rec));
    // Only the first 8 characters of the network name are kept.
    cx->net_name = std::string(rec.Nx.NetName).substr(0, 8);
    cx->OpenCursor();
    StartQueryExecution(*cx);
    StartModification(*cx);
    SetHavingCallback(NLMYHAVING);
    NXSETLOCKTIMEOUT(32767);
    InstallContext(std::move(cx));
  } catch (...) {
    NXSHUT();
    return -1;
  }
  return 0;
}

}  // namespace
}  // namespace nx::sql

using namespace nx::sql;

extern "C" NXSQLAPI int32_t SQLINIT(const TNlInitRec* record) {
  try {
    return Init(record);
  } catch (...) {
    return -1;
  }
}

// Shutdown is refused while a statement is running, for example from inside a host function. The
// lock timeout is lowered to 1 before the context is destroyed and the engine shuts down.
extern "C" NXSQLAPI int32_t SQLDONE(void) {
  if (CurrentContext() == nullptr) return kNoContextResult;
  if (CurrentContext()->running()) return Negative(SqlErr::kReentered);
  NXSETLOCKTIMEOUT(1);
  RemoveContext().reset();
  NXSHUT();
  return 0;
}

extern "C" NXSQLAPI void* SQLQCONTEXTPTR(void) { return CurrentContext(); }

extern "C" NXSQLAPI int32_t SQLFIXSTATE(void) {
  return RunSqlExport([](SqlContext& cx) {
    ReleaseAllPhotos(cx);
    return 0;
  });
}

extern "C" NXSQLAPI int32_t SQLLASTERROR(void) {
  return RunSqlExport([](SqlContext& cx) { return cx.last_error(); });
}

// The engine code is read and then reset to 0, so a second call gives 0 until the engine records a
// new error.
extern "C" NXSQLAPI int32_t SQLNXERROR(void) {
  return RunSqlExport([](SqlContext& cx) {
    int32_t code = cx.engine_code();
    cx.set_engine_code(0);
    return code;
  });
}

extern "C" NXSQLAPI int32_t SQLLASTERRORMESSAGE(char* buffer) {
  return RunSqlExport([&](SqlContext& cx) {
    CopyMessage(cx.error_message(), buffer);
    return 0;
  });
}

// Needs no context: the message of a code depends on nothing else.
extern "C" NXSQLAPI int32_t SQLERRORMESSAGE(int32_t code, char* buffer) {
  try {
    CopyMessage(FormatSqlError(code), buffer);
    // The message is copied even for an unknown code. Only codes that are 0 or known return 0.
    return code == 0 || IsKnownSqlError(code) ? 0 : -1;
  } catch (...) {
    return -1;
  }
}

extern "C" NXSQLAPI void* SQLERRORARG(void) {
  return RunSqlExportValue<void*>(nullptr, [](SqlContext& cx) -> void* {
    ErrorArg& arg = const_cast<ErrorArg&>(cx.error_arg());
    // A text argument gives a pointer to its bytes and an integer gives the address of the number.
    // Any other kind gives null, which is what SQLERRORTYPEARG's kind tells the host to expect.
    switch (arg.kind) {
      case ErrorArg::Kind::kText:
        return arg.text.data();
      case ErrorArg::Kind::kInt:
        return &arg.number;
      default:
        return nullptr;
    }
  });
}

extern "C" NXSQLAPI int32_t SQLERRORTYPEARG(void) {
  return RunSqlExport([](SqlContext& cx) { return static_cast<int32_t>(cx.error_arg().kind); });
}

extern "C" NXSQLAPI int32_t SQLERRORHANDLER(int32_t handler) {
  return RunSqlExport([&](SqlContext& cx) {
    cx.error_handler = handler;
    return 0;
  });
}

extern "C" NXSQLAPI int32_t SQLLASTRECCOUNT(void) {
  return RunSqlExport([](SqlContext& cx) { return cx.last_record_count; });
}

extern "C" NXSQLAPI int32_t SQLSETBREAK(void) {
  return RunSqlExport([](SqlContext& cx) {
    cx.RequestBreak();
    return 0;
  });
}

// Clearing the break also purges the pending engine error, so the next run starts clean.
extern "C" NXSQLAPI int32_t SQLCLEARBREAK(void) {
  return RunSqlExport([](SqlContext& cx) {
    cx.ClearBreak();
    NXPURGEERROR();
    return 0;
  });
}

extern "C" NXSQLAPI int32_t SQLDEFAULTTABLEOPENMODE(int32_t mode) {
  return RunSqlExport([&](SqlContext& cx) {
    cx.settings().open_mode = mode;
    return 0;
  });
}

extern "C" NXSQLAPI int32_t SQLDEFAULTSTACKSIZE(int32_t size) {
  return RunSqlExport([&](SqlContext& cx) {
    // Sizes below kMinStackSize are raised to that minimum.
    cx.settings().stack_size = size < kMinStackSize ? kMinStackSize : size;
    return 0;
  });
}

extern "C" NXSQLAPI int32_t SQLDEFAULTSABCOUNT(int32_t count) {
  return RunSqlExport([&](SqlContext& cx) {
    // Counts below 30 are raised to 30; for example, 10 becomes 30.
    cx.settings().sab_count = count < 30 ? 30 : count;
    return 0;
  });
}
