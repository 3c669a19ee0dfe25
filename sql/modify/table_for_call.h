#pragma once
// An engine handle of a table named by a built-in, for one call: the
// context's registered table when it has one, else the engine's open handle
// of the table, else the table opened with the context's open mode and
// passwords for the call alone (closed again when the object goes).

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "engine/base/byte_order.h"
#include "nxcore.h"
#include "sql/query/query_context.h"
#include "sql/run/context.h"

namespace nx::sql {

class TableForCall {
 public:
  TableForCall(SqlContext& cx, const std::string& name) {
    if (name.empty()) return;
    code_ = 0;
    if (RegisteredTable* t = QueryOf(cx).tables.Find(name)) {
      handle_ = t->handle;
      return;
    }
    int16_t h = -1;
    if (NXTABLEHANDLEBYNAME(name.c_str(), &h) >= 0 && h >= 0) {
      handle_ = h;
      return;
    }
    code_ = NXTABLEOPEN(name.c_str(), cx.read_password.c_str(), cx.write_password.c_str(),
                        static_cast<uint16_t>(cx.settings().open_mode), &h);
    if (code_ >= 0) {
      handle_ = h;
      owned_ = true;
    }
  }
  ~TableForCall() {
    if (owned_) NXTABLECLOSE(handle_);
  }
  TableForCall(const TableForCall&) = delete;
  TableForCall& operator=(const TableForCall&) = delete;
  bool ok() const { return handle_ >= 0; }
  int16_t handle() const { return handle_; }
  // The open's completion code when the table could not be had (-5 for an
  // empty name).
  int32_t code() const { return code_; }

  // Field, group and substring counts (16-bit) and record length (32-bit).
  bool Info(int32_t* fields, int32_t* groups, int32_t* substrings, int32_t* length) const {
    uint8_t info[150] = {};
    if (!ok() || NXTABLEINFO(handle_, info) < 0) return false;
    *fields = LoadLe16(info + 138);
    *groups = LoadLe16(info + 140);
    *substrings = LoadLe16(info + 142);
    *length = static_cast<int32_t>(LoadLe32(info + 144));
    return true;
  }
  // Element n (from 1) of the description.
  std::optional<TNxElement> Element(int32_t n) const {
    int32_t fields, groups, substrings, length;
    if (!Info(&fields, &groups, &substrings, &length)) return std::nullopt;
    int32_t count = fields + groups + substrings;
    if (n < 1 || n > count) return std::nullopt;
    std::vector<TNxElement> list(static_cast<size_t>(count));
    if (NXTABLEELEMENTLIST(handle_, list.data()) < 0) return std::nullopt;
    return list[static_cast<size_t>(n - 1)];
  }

 private:
  int16_t handle_ = -1;
  bool owned_ = false;
  int32_t code_ = -5;
};

}  // namespace nx::sql
