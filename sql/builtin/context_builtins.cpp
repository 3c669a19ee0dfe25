// Built-ins over the context: errors, flags, settings, cursors, retcode and
// the SQL log.
#include <unistd.h>

#include <cstdio>

#include "sql/builtin/builtins.h"
#include "sql/run/engine_calls.h"
#include "sql/value/convert.h"

namespace nx::sql {
namespace {

void Fcount(SqlContext&, CallFrame& f) { f.Return(Value::Int(0)); }
void RecCount(SqlContext& cx, CallFrame& f) { f.Return(Value::Long(cx.last_record_count)); }

void Relation(SqlContext& cx, CallFrame& f) {
  // The answer is the previous relation bits. A text argument sets relation 2 and keeps at most 8
  // bytes of the name; an integer 1 or 2 sets that bit. Other values, or no argument, change
  // nothing; bits are never cleared here.
  uint32_t previous = cx.link_flags & (kLinkRelation1 | kLinkRelation2);
  if (Value* v = f.Arg(0)) {
    if (v->type == ValueType::kChar) {
      cx.link_flags |= kLinkRelation2;
      cx.relation_name = v->bytes.substr(0, 8);
    } else {
      int32_t mode = f.Int(0);
      if (mode == 1) cx.link_flags |= kLinkRelation1;
      if (mode == 2) cx.link_flags |= kLinkRelation2;
    }
  }
  f.Return(Value::Int(previous));
}

void IeFormatFn(SqlContext& cx, CallFrame& f) {
  // Each omitted argument resets its field to the IeFormat default, so a call with no arguments
  // restores every default. The texts are cut to 8, 9 and 9 bytes.
  IeFormat defaults;
  cx.ie_format.k = f.has(0) ? f.Int(0) : defaults.k;
  cx.ie_format.s = f.has(1) ? f.Int(1) : defaults.s;
  cx.ie_format.f1 = f.has(2) ? f.Text(2).substr(0, 8) : defaults.f1;
  cx.ie_format.f2 = f.has(3) ? f.Text(3).substr(0, 9) : defaults.f2;
  cx.ie_format.f3 = f.has(4) ? f.Text(4).substr(0, 9) : defaults.f3;
}

template <std::string SqlContext::*kField>
void SetSecret(SqlContext& cx, CallFrame& f) {
  // Keeps at most 8 bytes of the text in the chosen field; with no argument the field is emptied.
  cx.*kField = f.has(0) ? f.Text(0).substr(0, 8) : std::string();
}

// problem, autoinc, testspace, nxabort, optlink, subsearch: give the previous
// bit; an argument sets it (non-zero) or clears it (0).
template <uint32_t SqlContext::*kWord, uint32_t kBit, bool kClearWhenMissing>
void FlagBit(SqlContext& cx, CallFrame& f) {
  // previous is the masked bit itself, not 0 or 1: for a bit worth 4, a set flag answers 4. Only
  // with kClearWhenMissing, as for subsearch, does a call without argument clear the bit.
  uint32_t previous = (cx.*kWord) & kBit;
  if (f.has(0)) {
    if (f.Int(0) != 0) {
      cx.*kWord |= kBit;
    } else {
      cx.*kWord &= ~kBit;
    }
  } else if (kClearWhenMissing) {
    cx.*kWord &= ~kBit;
  }
  f.Return(Value::Int(previous));
}

void SqlErMsg(SqlContext&, CallFrame& f) { f.Return(Value::Char(FormatSqlError(f.Int(0)))); }
void NxErMsg(SqlContext&, CallFrame& f) { f.Return(Value::Char(EngineErrorMessage(f.Int(0)))); }
void NxIoMsg(SqlContext&, CallFrame& f) { f.Return(Value::Char(EngineIoMessage())); }
void LastNxErr(SqlContext& cx, CallFrame& f) { f.Return(Value::Int(cx.engine_code())); }
void LastSqlErr(SqlContext& cx, CallFrame& f) { f.Return(Value::Int(cx.last_error())); }
void ClearErr(SqlContext& cx, CallFrame&) {
  // Clears the engine code as well, so lastnxerr then answers 0.
  cx.ClearError();
  cx.set_engine_code(0);
}

void CoreLeft(SqlContext&, CallFrame& f) {
  // Available physical memory is pages times page size, computed in double and capped at
  // 2147483647. A non-positive sysconf answer gives 0. For example, 100000 free pages of 4096
  // bytes give 409600000.
  long pages = sysconf(_SC_AVPHYS_PAGES), size = sysconf(_SC_PAGESIZE);
  double bytes = pages > 0 && size > 0 ? static_cast<double>(pages) * static_cast<double>(size) : 0;
  f.Return(Value::Long(bytes > 2147483647.0 ? 2147483647 : static_cast<int64_t>(bytes)));
}

void Retcode(SqlContext& cx, CallFrame& f) {
  Value* v = f.Arg(0);
  // Only an element value becomes the retcode; a missing or non-element argument clears it, so
  // SQLREADRETCODE then reports type -1.
  if (v != nullptr && v->is_element()) {
    cx.retcode = *v;
  } else {
    cx.retcode.reset();
  }
}

void Console(SqlContext&, CallFrame& f) {
  std::string line = f.Text(0);
  line.push_back('\n');
  // The line goes straight to standard output and is flushed at once.
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fflush(stdout);
}

void RecNu(SqlContext& cx, CallFrame& f) { f.Return(Value::Long(cx.last_insert_record)); }
void SValue(SqlContext& cx, CallFrame& f) { f.Return(Value::Long(cx.last_surrogate)); }
void ClusterHandle(SqlContext& cx, CallFrame& f) { f.Return(Value::Long(cx.cluster_handle)); }
void ThisCurs(SqlContext& cx, CallFrame& f) { f.Return(Value::Int(cx.running_cursor())); }

void CursAlloc(SqlContext& cx, CallFrame& f) {
  Cursor* c = cx.OpenCursor();
  f.Return(Value::Int(c ? c->number : -1));
}

void CursFree(SqlContext& cx, CallFrame& f) {
  int32_t n = f.Int(0);
  // The running cursor is never freed, and any failure answers -1.
  bool ok = n != cx.running_cursor() && cx.CloseCursor(n);
  f.Return(Value::Int(ok ? 0 : -1));
}

void CursClear(SqlContext& cx, CallFrame& f) {
  int32_t n = f.Int(0);
  // Without query execution a cursor holds no results, so clearing only
  // checks the cursor; the modification layer installs the version that
  // frees them (sql/modify/slot_builtins.cpp).
  bool ok = n > 0 && n != cx.running_cursor() && cx.FindCursor(n) != nullptr;
  f.Return(Value::Int(ok ? 0 : -1));
}

// Serves names that have no effect here, such as bye and msglog, leaving the frame's return value
// as it starts.
void Nothing(SqlContext&, CallFrame&) {}

// Each entry here has a function, so none of these codes records kForbidden unless replaced.
constexpr BuiltinEntry kEntries[] = {
    {1, "fcount", Fcount},
    {6, "reccount", RecCount},
    {30, "relation", Relation},
    {33, "ieformat", IeFormatFn},
    {34, "setrdpswd", SetSecret<&SqlContext::read_password>},
    {35, "setwrpswd", SetSecret<&SqlContext::write_password>},
    {36, "setcrypto", SetSecret<&SqlContext::crypto_key>},
    {43, "problem", FlagBit<&SqlContext::flags, kFlagProblem, false>},
    {44, "autoinc", FlagBit<&SqlContext::flags, kFlagAutoInc, false>},
    {45, "testspace", FlagBit<&SqlContext::flags, kFlagTestSpace, false>},
    {46, "nxabort", FlagBit<&SqlContext::flags, kFlagAbort, false>},
    {50, "nxermsg", NxErMsg},
    {51, "nxiomsg", NxIoMsg},
    {52, "sqlermsg", SqlErMsg},
    {53, "lastnxerr", LastNxErr},
    {54, "lastsqlerr", LastSqlErr},
    {55, "enbsqlerr", Nothing},
    {56, "dsbsqlerr", Nothing},
    {57, "clearerr", ClearErr},
    {97, "coreleft", CoreLeft},
    {102, "bye", Nothing},
    {103, "retcode", Retcode},
    {104, "console", Console},
    {114, "cluster_handle", ClusterHandle},
    {126, "recnu", RecNu},
    {127, "svalue", SValue},
    {129, "CursFree", CursFree},
    {131, "ThisCurs", ThisCurs},
    {132, "CursAlloc", CursAlloc},
    {133, "CursClear", CursClear},
    {140, "NxResultsTable", Nothing},
    {150, "optlink", FlagBit<&SqlContext::link_flags, kLinkOptimised, false>},
    {153, "msglog", Nothing},
    {154, "utermnew", Nothing},
    {155, "utermdel", Nothing},
    {156, "desktoptile", Nothing},
    {157, "subsearch", FlagBit<&SqlContext::link_flags, kLinkSubSearch, true>},
};

}  // namespace

std::span<const BuiltinEntry> ContextBuiltins() { return kEntries; }

}  // namespace nx::sql
