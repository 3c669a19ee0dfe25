// The built-ins that describe or change whole tables by name: the field
// and state queries (fieldname ... isopentable), zap, rentable, repair,
// repairlog, packtable, copytable, change_pswd, addgroup and
// nxDeleteToProblem; and the record built-ins over engine table handles
// (nxFlushTable, nxRecordDelete, nxTableHandleByName, nxHoldReadRecord,
// nxRecordModify, nxGetField, nxReleaseRecord) and over the context's
// result-set slots (SabAlloc, SabFree, nxHoldResults, nxResultsType,
// nxResultsTable, nxReleaseResults, nxDeleteRecords). A slot number outside the table gives
// -1 and records nothing; SabAlloc gives -1 when no slot is free; SabFree
// frees only a slot the script holds (result_slots.h), else gives -1.
//
// Raw records are checked against the table's record length: a record array
// read by nxHoldReadRecord is exactly the record (the table's record length;
// its fields at their element offsets), nxRecordModify refuses an array
// shorter than the record with -1 and writes nothing, and nxGetField gives
// int -1 when the field does not lie inside the array.
//
// A describing built-in uses the context's open table when it has one, else
// the engine's open handle, else opens the table for the call alone; it
// records no error and gives its stated value when the table or field is
// not there. A changing built-in first closes the table in the context's
// registry (the engine refuses to change a table its caller holds open) and
// gives the engine's result.
#include <dirent.h>
#include <strings.h>

#include <cstring>

#include "nxcore.h"
#include "sql/builtin/builtins.h"
#include "sql/modify/modify_state.h"
#include "sql/modify/table_for_call.h"
#include "sql/query/field_codec.h"
#include "sql/run/variable_io.h"

namespace nx::sql {
namespace {

void FieldName(SqlContext& cx, CallFrame& f) {
  TableForCall t(cx, f.Text(0));
  std::optional<TNxElement> e = t.Element(f.Int(1));
  f.Return(Value::Char(e ? std::string(e->Name, strnlen(e->Name, sizeof e->Name)) : ""));
}

void FieldLen(SqlContext& cx, CallFrame& f) {
  TableForCall t(cx, f.Text(0));
  std::optional<TNxElement> e = t.Element(f.Int(1));
  f.Return(Value::Int(e ? e->Width : 0));
}

void FieldType(SqlContext& cx, CallFrame& f) {
  TableForCall t(cx, f.Text(0));
  std::optional<TNxElement> e = t.Element(f.Int(1));
  f.Return(Value::Int(e ? e->Type : -1));
}

void FieldKey(SqlContext& cx, CallFrame& f) {
  TableForCall t(cx, f.Text(0));
  std::optional<TNxElement> e = t.Element(f.Int(1));
  f.Return(Value::Int(e ? (e->Flags & 3) : -1));
}

// fieldcnt, groupcnt, substrcnt, recsize: 0 on failure.
template <int kWhich>
void InfoCount(SqlContext& cx, CallFrame& f) {
  TableForCall t(cx, f.Text(0));
  int32_t v[4] = {};
  if (!t.Info(&v[0], &v[1], &v[2], &v[3])) v[kWhich] = 0;
  f.Return(kWhich == 3 ? Value::Kind(ValueType::kWord, v[3] & 0xFFFF) : Value::Int(v[kWhich]));
}

// constcnt, addedcnt, changedcnt, deletedcnt: 0 on failure.
template <int kWhich>
void StateCount(SqlContext& cx, CallFrame& f) {
  TableForCall t(cx, f.Text(0));
  uint8_t state[16] = {};
  int32_t v = 0;
  if (t.ok() && NXTABLESTATE(t.handle(), state) >= 0) {
    v = static_cast<int32_t>(LoadLe32(state + 4 * kWhich));
  }
  f.Return(Value::Long(v));
}

// A file of the name with the extension ".nxb" (any case).
void TableExists(SqlContext&, CallFrame& f) {
  std::string name = f.Text(0);
  bool found = false;
  if (!name.empty()) {
    size_t slash = name.find_last_of('/');
    std::string dir = slash == std::string::npos ? "." : name.substr(0, slash + 1);
    std::string base = (slash == std::string::npos ? name : name.substr(slash + 1)) + ".nxb";
    if (DIR* d = opendir(dir.c_str())) {
      while (dirent* e = readdir(d)) {
        if (strcasecmp(e->d_name, base.c_str()) == 0) found = true;
      }
      closedir(d);
    }
  }
  f.Return(Value::Int(found ? 1 : 0));
}

void IsOpenTable(SqlContext&, CallFrame& f) {
  std::string name = f.Text(0);
  int16_t h = -1;
  f.Return(Value::Int(static_cast<int16_t>(NXTABLEHANDLEBYNAME(name.c_str(), &h))));
}

// Closes the table in the registry and runs an engine call on it by name;
// -1 when an argument is missing.
template <typename Call>
void Change(SqlContext& cx, CallFrame& f, size_t needed, size_t name_arg, Call call) {
  if (f.count() < needed) {
    f.Return(Value::Int(-1));
    return;
  }
  std::string name = f.Text(name_arg);
  CloseInRegistry(cx, name);
  f.Return(Value::Long(call(name.c_str(), cx.read_password.c_str(), cx.write_password.c_str())));
}

void Zap(SqlContext& cx, CallFrame& f) { Change(cx, f, 1, 0, NXDROPTABLEDATA); }

void RenTable(SqlContext& cx, CallFrame& f) {
  std::string to = f.Text(0);
  Change(cx, f, 2, 1, [&](const char* n, const char* r, const char* w) {
    return NXTABLERENAME(n, r, w, to.c_str());
  });
}

void Repair(SqlContext& cx, CallFrame& f) { Change(cx, f, 1, 0, NXREPAIRTABLE); }

void RepairLog(SqlContext& cx, CallFrame& f) {
  int32_t limit = static_cast<int32_t>(f.Long(1));
  Change(cx, f, 1, 0, [&](const char* n, const char* r, const char* w) {
    return NXREPAIRTABLELOG(n, r, w, limit);
  });
}

void PackTable(SqlContext& cx, CallFrame& f) {
  int16_t mode = static_cast<int16_t>(f.Int(1));
  int16_t space = static_cast<int16_t>((cx.flags & kFlagTestSpace) ? 1 : 0);
  Change(cx, f, 1, 0, [&](const char* n, const char* r, const char* w) {
    return NXUPDATETABLE(n, r, w, mode, space);
  });
}

void DeleteToProblem(SqlContext& cx, CallFrame& f) {
  if (f.count() < 1) {
    f.Return(Value::Int(-1));
    return;
  }
  f.Return(Value::Int(RebuildProblemTable(cx, f.Text(0))));
}

void CopyTable(SqlContext& cx, CallFrame& f) {
  if (f.count() < 2) {
    f.Return(Value::Int(-1));
    return;
  }
  std::string to = f.Text(0), from = f.Text(1);
  CloseInRegistry(cx, to);
  f.Return(Value::Int(static_cast<int16_t>(NXTABLECOPY(
      to.c_str(), from.c_str(), cx.read_password.c_str(),
      static_cast<uint16_t>(cx.settings().open_mode)))));
}

// change_pswd(table, new read, new write, new key): the write password
// first, then the read password (checked with the new write password), then
// the key (with the new passwords); each result's low 8 bits, packed.
void ChangePasswords(SqlContext& cx, CallFrame& f) {
  if (f.count() < 4) {
    f.Return(Value::Long(-1));
    return;
  }
  std::string table = f.Text(0), read = f.Text(1), write = f.Text(2), key = f.Text(3);
  CloseInRegistry(cx, table);
  int32_t w = NXCHANGEWRITEPASSWORD(table.c_str(), cx.read_password.c_str(),
                                    cx.write_password.c_str(), write.c_str());
  int32_t r = NXCHANGEREADPASSWORD(table.c_str(), (w >= 0 ? write : cx.write_password).c_str(),
                                   cx.read_password.c_str(), read.c_str());
  int16_t space = static_cast<int16_t>((cx.flags & kFlagTestSpace) ? 1 : 0);
  int32_t k = NXCHANGECRYPTOKEY(table.c_str(), (r >= 0 ? read : cx.read_password).c_str(),
                                (w >= 0 ? write : cx.write_password).c_str(),
                                cx.crypto_key.c_str(), key.c_str(), space);
  uint32_t packed = (static_cast<uint32_t>(k) & 0xFF) | (static_cast<uint32_t>(w) & 0xFF) << 8 |
                    (static_cast<uint32_t>(r) & 0xFF) << 16;
  f.Return(Value::Long(static_cast<int64_t>(packed)));
}

// addgroup(table, group name, first field, field count [, kind]).
void AddGroup(SqlContext& cx, CallFrame& f) {
  std::string table = f.Text(0), name = f.Text(1);
  int32_t first = f.Int(2), count = f.Int(3), kind = f.count() > 4 ? f.Int(4) : 1;
  if (f.count() < 4 || table.empty() || name.empty() || name.size() > 10 || first < 1 ||
      count < 1 || first > 0xFFFF || count > 0xFFFF || kind < 1 || kind > 2) {
    f.Return(Value::Int(-5));
    return;
  }
  TNxElement e{};
  e.Width = static_cast<uint16_t>(count);
  e.Offset = static_cast<uint16_t>(first);
  e.Kind = static_cast<uint8_t>(kind);
  std::memcpy(e.Name, name.data(), name.size());
  CloseInRegistry(cx, table);
  f.Return(Value::Int(static_cast<int16_t>(NXTABLEAGREGATEAPPEND(
      table.c_str(), cx.read_password.c_str(), cx.write_password.c_str(), &e, 1))));
}

int16_t HandleArg(CallFrame& f, size_t i) { return static_cast<int16_t>(f.Int(i)); }

void FlushTable(SqlContext&, CallFrame& f) {
  f.Return(Value::Int(static_cast<int16_t>(NXFLUSHTABLE(HandleArg(f, 0)))));
}

void RecordDelete(SqlContext&, CallFrame& f) {
  f.Return(Value::Int(static_cast<int16_t>(
      NXRECORDDELETE(HandleArg(f, 0), static_cast<int32_t>(f.Long(1))))));
}

void ReleaseRecord(SqlContext&, CallFrame& f) {
  f.Return(Value::Int(static_cast<int16_t>(
      NXRELEASERECORD(HandleArg(f, 0), static_cast<int32_t>(f.Long(1))))));
}

void TableHandleByName(SqlContext&, CallFrame& f) {
  std::string name = f.Text(0);
  if (name.empty()) {
    f.Return(Value::Int(-1));
    return;
  }
  int16_t h = -1;
  int32_t rc = NXTABLEHANDLEBYNAME(name.c_str(), &h);
  f.Return(Value::Int(rc < 0 ? static_cast<int16_t>(rc) : h));
}

// The record length of a handle, or the completion code (negative).
int32_t RecordLength(int16_t handle) {
  int32_t length = 0;
  int32_t rc = NXTABLERECORDLEN(handle, &length);
  return rc < 0 ? rc : length;
}

void HoldReadRecord(SqlContext&, CallFrame& f) {
  int16_t h = HandleArg(f, 0);
  int32_t length = RecordLength(h);
  if (length < 0) {
    f.Return(Value::Int(static_cast<int16_t>(length)));
    return;
  }
  // Room beyond the record: the engine never writes past it, and a short
  // record length can never overrun.
  std::string record(static_cast<size_t>(length) + 4, '\0');
  int32_t rc = NXHOLDREADRECORD(h, static_cast<int32_t>(f.Long(1)), record.data());
  if (rc < 0) {
    f.Return(Value::Int(static_cast<int16_t>(rc)));
    return;
  }
  record.resize(static_cast<size_t>(length));
  f.Return(Value::Array(std::move(record)));
}

void RecordModify(SqlContext&, CallFrame& f) {
  int16_t h = HandleArg(f, 0);
  int32_t length = RecordLength(h);
  if (length < 0) {
    f.Return(Value::Int(static_cast<int16_t>(length)));
    return;
  }
  Value* v = f.Arg(2);
  if (v == nullptr || (v->type != ValueType::kArray && v->type != ValueType::kChar) ||
      v->bytes.size() < static_cast<size_t>(length)) {
    f.Return(Value::Int(-1));
    return;
  }
  std::string record = v->bytes;
  f.Return(Value::Int(static_cast<int16_t>(
      NXRECORDMODIFY(h, static_cast<int32_t>(f.Long(1)), record.data()))));
}

void GetField(SqlContext&, CallFrame& f) {
  int16_t h = HandleArg(f, 0);
  Value* v = f.Arg(1);
  int32_t n = f.Int(2);
  TNxElement e{};
  if (v == nullptr || (v->type != ValueType::kArray && v->type != ValueType::kChar) || n < 1 ||
      n > 0xFFFF || NXTABLEELEMENT(h, static_cast<uint16_t>(n), &e, 0) < 0 || e.Kind != 0 ||
      e.Type > 11 || static_cast<size_t>(e.Offset) + e.Width > v->bytes.size()) {
    f.Return(Value::Int(-1));
    return;
  }
  std::string bytes = v->bytes;
  f.Return(DecodeField(static_cast<ValueType>(e.Type), e.Width,
                       reinterpret_cast<const uint8_t*>(bytes.data()) + e.Offset));
}

// The result set of a slot of the table, or nullptr.
TSAB* SlotArg(SqlContext& cx, CallFrame& f) {
  if (f.count() < 1) return nullptr;
  return QueryOf(cx).slots.Get(f.Int(0));
}

void SabAlloc(SqlContext& cx, CallFrame& f) {
  ResultSlots& slots = QueryOf(cx).slots;
  int32_t slot = slots.free_count() > 0 ? slots.Take(cx) : -1;
  slots.MarkLoose(slot);
  f.Return(Value::Int(slot));
}

// Only a slot the script holds (SabAlloc, SabFromCurs) is freed: the slots
// of cursors' results and of photos stay with their owners.
void SabFree(SqlContext& cx, CallFrame& f) {
  ResultSlots& slots = QueryOf(cx).slots;
  if (f.count() < 1 || !slots.IsLoose(f.Int(0))) {
    f.Return(Value::Int(-1));
    return;
  }
  slots.Free(f.Int(0));
  f.Return(Value::Int(0));
}

template <int32_t (*kCall)(TSAB*)>
void SlotCall(SqlContext& cx, CallFrame& f) {
  TSAB* sab = SlotArg(cx, f);
  f.Return(Value::Int(sab == nullptr ? -1 : static_cast<int16_t>(kCall(sab))));
}

// nxDeleteRecords(slot): the records of the slot's record set deleted
// (NXDELETERECORDS); the number deleted or the engine's code.
void DeleteRecords(SqlContext& cx, CallFrame& f) {
  TSAB* sab = SlotArg(cx, f);
  f.Return(Value::Long(sab == nullptr ? -1 : NXDELETERECORDS(sab)));
}

void ResultsTable(SqlContext& cx, CallFrame& f) {
  TSAB* sab = SlotArg(cx, f);
  if (sab == nullptr) {
    f.Return(Value::Int(-1));
    return;
  }
  int16_t h = -1;
  int32_t rc = NXRESULTSTABLE(sab, &h);
  f.Return(Value::Int(rc < 0 ? static_cast<int16_t>(rc) : h));
}

// nxSetField(handle, @record, field, @value): the value, converted to the
// field's type and width, written into the field's place of the record the
// first variable holds; the variable then holds the changed record. -64 when
// an argument is not a variable, -1 when the field is not a field of the
// table, does not lie inside the record or the value does not convert.
void SetField(SqlContext& cx, CallFrame& f) {
  Value* record_ref = f.Raw(1);
  Value* value_ref = f.Raw(3);
  if (record_ref == nullptr || value_ref == nullptr || record_ref->type != ValueType::kVariable ||
      value_ref->type != ValueType::kVariable) {
    f.Return(Value::Int(-64));
    return;
  }
  Variable* record_var = cx.variables().At(static_cast<int>(record_ref->integer));
  Variable* value_var = cx.variables().At(static_cast<int>(value_ref->integer));
  if (record_var == nullptr || value_var == nullptr) {
    f.Return(Value::Int(-64));
    return;
  }
  std::optional<Value> record = LoadVariable(cx, *record_var);
  std::optional<Value> value = LoadVariable(cx, *value_var);
  int32_t n = f.Int(2);
  TNxElement e{};
  if (!record || !value ||
      (record->type != ValueType::kArray && record->type != ValueType::kChar) || n < 1 ||
      n > 0xFFFF || NXTABLEELEMENT(HandleArg(f, 0), static_cast<uint16_t>(n), &e, 0) < 0 ||
      e.Kind != 0 || e.Type > 11 || static_cast<size_t>(e.Offset) + e.Width > record->bytes.size() ||
      !StoreConverted(*value, static_cast<ValueType>(e.Type), e.Width,
                      reinterpret_cast<uint8_t*>(record->bytes.data()) + e.Offset, false)) {
    f.Return(Value::Int(-1));
    return;
  }
  f.Return(Value::Int(StoreVariable(cx, *record_var, *record) ? 0 : -1));
}

}  // namespace

void InstallTableBuiltins() {
  InstallBuiltin(2, FieldName);
  InstallBuiltin(3, FieldLen);
  InstallBuiltin(4, FieldType);
  InstallBuiltin(5, FieldKey);
  InstallBuiltin(7, InfoCount<0>);
  InstallBuiltin(8, InfoCount<1>);
  InstallBuiltin(9, InfoCount<2>);
  InstallBuiltin(10, InfoCount<3>);
  InstallBuiltin(11, StateCount<0>);
  InstallBuiltin(12, StateCount<1>);
  InstallBuiltin(13, StateCount<2>);
  InstallBuiltin(14, StateCount<3>);
  InstallBuiltin(15, TableExists);
  InstallBuiltin(16, IsOpenTable);
  InstallBuiltin(38, Zap);
  InstallBuiltin(40, RenTable);
  InstallBuiltin(41, Repair);
  InstallBuiltin(42, RepairLog);
  InstallBuiltin(47, PackTable);
  InstallBuiltin(39, CopyTable);
  InstallBuiltin(48, ChangePasswords);
  InstallBuiltin(49, DeleteToProblem);
  InstallBuiltin(128, SabFree);
  InstallBuiltin(130, SabAlloc);
  InstallBuiltin(136, FlushTable);
  InstallBuiltin(137, SlotCall<NXHOLDRESULTS>);
  InstallBuiltin(138, SlotCall<NXRESULTSTYPE>);
  InstallBuiltin(139, RecordDelete);
  InstallBuiltin(141, ResultsTable);
  InstallBuiltin(142, DeleteRecords);
  InstallBuiltin(143, SlotCall<NXRELEASERESULTS>);
  InstallBuiltin(144, TableHandleByName);
  InstallBuiltin(145, HoldReadRecord);
  InstallBuiltin(146, RecordModify);
  InstallBuiltin(147, SetField);
  InstallBuiltin(148, GetField);
  InstallBuiltin(149, ReleaseRecord);
  InstallBuiltin(151, AddGroup);
}

}  // namespace nx::sql
