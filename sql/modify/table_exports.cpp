// The work behind SQLOPENTABLE, SQLCLOSETABLE, SQLTABLEINFO and
// SQLTABLEELEMENTLIST (see modify.h).
#include <cstring>

#include "nxcore.h"
#include "sql/modify/modify_state.h"

namespace nx::sql {
namespace {

// Looks the name up in the context's table registry, a null name counting as empty; when it is not
// there, records kTableNotOpen with the name and gives nullptr.
RegisteredTable* OpenEntry(SqlContext& cx, const char* name) {
  RegisteredTable* t = QueryOf(cx).tables.Find(name != nullptr ? name : "");
  if (t == nullptr) cx.RecordError(SqlErr::kTableNotOpen, ErrorArg::Text(name ? name : ""));
  return t;
}

}  // namespace

int32_t OpenTable(SqlContext& cx, const char* name, const char* read_password,
                  const char* write_password) {
  cx.ClearError();
  // The passwords serve this open only; the context's stay as they were.
  std::string read = cx.read_password, write = cx.write_password;
  // ReachTable reads the context's passwords, so the caller's are put in place around it and the
  // saved ones restored after.
  cx.read_password = read_password != nullptr ? read_password : "";
  cx.write_password = write_password != nullptr ? write_password : "";
  ReachTable(cx, name != nullptr ? name : "");
  cx.read_password = std::move(read);
  cx.write_password = std::move(write);
  // Whatever error ReachTable recorded, since the error was cleared first.
  return cx.last_error();
}

int32_t CloseTable(SqlContext& cx, const char* name) {
  cx.ClearError();
  // Releases the table's photo and drops its entry; an unknown name does nothing, and the result
  // is 0 either way.
  CloseInRegistry(cx, name != nullptr ? name : "");
  return 0;
}

int32_t TableInfo(SqlContext& cx, const char* name, uint8_t* out) {
  cx.ClearError();
  RegisteredTable* t = OpenEntry(cx, name);
  if (t == nullptr) return cx.last_error();
  uint8_t info[150] = {};
  uint8_t state[16] = {};
  int32_t rc = NXTABLEINFO(t->handle, info);
  // The state is read only when the info read succeeded; either failure is recorded as
  // kNxTableInfo.
  if (rc >= 0) rc = NXTABLESTATE(t->handle, state);
  if (rc < 0) {
    cx.RecordEngineError(rc, SqlErr::kNxTableInfo);
    return cx.last_error();
  }
  if (out != nullptr) {
    // Fills 166 bytes of out: info bytes 0..147, then the 16 state bytes at 148..163, then info
    // bytes 148 and 149 at 164 and 165.
    std::memcpy(out, info, 148);
    std::memcpy(out + 148, state, 16);
    out[164] = info[148];
    out[165] = info[149];
  }
  return 0;
}

int32_t TableElements(SqlContext& cx, const char* name, void* out) {
  cx.ClearError();
  RegisteredTable* t = OpenEntry(cx, name);
  if (t == nullptr) return cx.last_error();
  if (out == nullptr) {
    cx.RecordError(SqlErr::kNoMemory);
    return cx.last_error();
  }
  // The engine writes the whole element list into out, so the caller sizes it for every element of
  // the table.
  int32_t rc = NXTABLEELEMENTLIST(t->handle, static_cast<TNxElement*>(out));
  if (rc < 0) {
    cx.RecordEngineError(rc, SqlErr::kNxTableElementList);
    return cx.last_error();
  }
  return 0;
}

}  // namespace nx::sql
