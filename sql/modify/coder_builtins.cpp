// The coder built-ins: dictionaries of codes and names loaded from a table
// and kept per process by name (coderload, coder, coderread, codersize,
// coderunload, coderfcode, coderfname, coderkey and tst).
//
// A coder is named by its table's base name (the part after the last "/" or
// "\", up to 8 characters, stopping at "."), without regard to case: the
// name `coder`(name, field) carries into the query description. Its code
// field is a byte, int, word or date field, its name field a char field
// at least as wide as the code field and at most 200 characters wide; the
// table holds 1 to 32766 records. The fields are given by number, or by
// name when the argument is a text. Every record's code and name (the
// field's bytes up to a zero byte, padded with spaces to the field's width)
// are read into two orders: by code (int codes signed, the others
// unsigned) and by name (bytes compared unsigned). A coder is a snapshot:
// later changes to its table do not reach it.
//
// coderload gives 0 (loaded, or already loaded), 1 unless it has exactly 3
// arguments, the engine's code when the table cannot be opened or read,
// 25 (field number) or 35 (field name) for a field the table has not, 18
// for a code or name field of the wrong type, 78 for a name field narrower
// than the code field, 75 for an empty table, and 76 for a name wider than
// 200 characters or more than 32766 records.
//
// A name given to coderkey and tst is cut or padded with spaces to the
// name width, so it compares as the stored names do.
//
// Thread rules: the coders are process-wide; the list is guarded by one
// mutex, and a loaded coder is never changed (unload only drops it from the
// list), so a call works on its own reference to it without the lock.
#include <strings.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>

#include "nxcore.h"
#include "sql/builtin/builtins.h"
#include "sql/modify/modify_state.h"
#include "sql/modify/table_for_call.h"

namespace nx::sql {
namespace {

constexpr int32_t kMaxNameWidth = 200, kMaxEntries = 32766;
constexpr int32_t kErrType = 18, kErrFieldNumber = 25, kErrFieldName = 35, kErrEmpty = 75,
                  kErrTooLarge = 76, kErrShortName = 78;

struct Coder {
  int16_t code_field = 0, name_field = 0;
  int32_t name_width = 0;
  std::vector<int32_t> codes;      // by code
  std::vector<std::string> names;  // names[i] belongs to codes[i]
  std::vector<int32_t> by_name;    // indexes into codes/names, by name
};

std::mutex g_mutex;
std::map<std::string, std::shared_ptr<const Coder>>& Coders() {
  static auto* coders = new std::map<std::string, std::shared_ptr<const Coder>>();
  return *coders;
}

std::string CoderName(const std::string& table) {
  size_t slash = table.find_last_of("/\\");
  std::string base = slash == std::string::npos ? table : table.substr(slash + 1);
  base = base.substr(0, std::min(base.find('.'), size_t{8}));
  for (char& c : base) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return base;
}

std::shared_ptr<const Coder> Find(const std::string& name) {
  std::lock_guard<std::mutex> lock(g_mutex);
  auto it = Coders().find(CoderName(name));
  return it == Coders().end() ? nullptr : it->second;
}

// The text cut or padded with spaces to the coder's name width.
std::string Padded(const Coder& c, std::string text) {
  text.resize(static_cast<size_t>(c.name_width), ' ');
  return text;
}

// The integer value of a code as the code field stores it.
int32_t DecodeCode(uint8_t type, const uint8_t* p) {
  switch (type) {
    case 2:
      return p[0];
    case 3:
      return LoadLeI16(p);
    default:
      return LoadLe16(p);
  }
}

Value CodeValue(int32_t code) {
  return code >= -32768 && code <= 32767 ? Value::Int(code) : Value::Long(code);
}

// The element of a field argument (a number, or a name when it is a text);
// 0 after setting *error.
int16_t FieldArg(CallFrame& f, size_t i, const std::vector<TNxElement>& list, int32_t fields,
                 int32_t* error) {
  Value* v = f.Arg(i);
  if (v != nullptr && v->type == ValueType::kChar) {
    std::string name = v->bytes;
    for (int32_t n = 1; n <= fields; ++n) {
      const TNxElement& e = list[static_cast<size_t>(n - 1)];
      if (strncasecmp(e.Name, name.c_str(), sizeof e.Name) == 0 && name.size() <= sizeof e.Name) {
        return static_cast<int16_t>(n);
      }
    }
    *error = kErrFieldName;
    return 0;
  }
  int32_t n = f.Int(i);
  if (n < 1 || n > fields) {
    *error = kErrFieldNumber;
    return 0;
  }
  return static_cast<int16_t>(n);
}

struct ResultSet {
  TSAB sab{};
  ~ResultSet() { ReleaseResultSet(sab); }
};

// Reads the table into a coder; 0 or the error to give.
int32_t Load(SqlContext& cx, CallFrame& f, Coder* c) {
  TableForCall t(cx, f.Text(0));
  if (!t.ok()) return t.code();
  int32_t fields = 0, groups = 0, substrings = 0, length = 0;
  if (!t.Info(&fields, &groups, &substrings, &length)) return -5;
  std::vector<TNxElement> list(static_cast<size_t>(std::max(fields + groups + substrings, 1)));
  int32_t rc = NXTABLEELEMENTLIST(t.handle(), list.data());
  if (rc < 0) return rc;
  int32_t error = 0;
  c->code_field = FieldArg(f, 1, list, fields, &error);
  if (error == 0) c->name_field = FieldArg(f, 2, list, fields, &error);
  if (error != 0) return error;
  const TNxElement& code = list[static_cast<size_t>(c->code_field - 1)];
  const TNxElement& name = list[static_cast<size_t>(c->name_field - 1)];
  if (code.Type < 2 || code.Type > 5 || name.Type != 0) return kErrType;
  if (name.Width < code.Width) return kErrShortName;
  if (name.Width > kMaxNameWidth) return kErrTooLarge;
  c->name_width = name.Width;

  ResultSet all;
  int32_t zero = 0;
  if (NXSEARCH(nullptr, &all.sab, t.handle(), 0, GREAT, &zero, nullptr) == nullptr) {
    return all.sab.Code < 0 ? all.sab.Code : -1;
  }
  int32_t count = all.sab.ItemCount;
  if (count == 0) return kErrEmpty;
  if (count > kMaxEntries) return kErrTooLarge;
  rc = NXOPENRESULTS(&all.sab, 0, nullptr, 0);
  if (rc < 0) return rc;
  uint32_t item = 0;
  rc = NXRESULTSITEMLEN(&all.sab, &item);
  if (rc < 0) return rc;
  size_t code_end = 4u + code.Offset + code.Width, name_end = 4u + name.Offset + name.Width;
  if (item < std::max(code_end, name_end)) return -5;
  std::vector<uint8_t> rows(static_cast<size_t>(std::max<uint32_t>(item, 65536 / item * item)));
  struct Entry {
    int32_t code;
    std::string name;
  };
  std::vector<Entry> entries;
  entries.reserve(static_cast<size_t>(count));
  while (static_cast<int32_t>(entries.size()) < count) {
    int32_t bytes = NXREADRESULTS(&all.sab, rows.data(), static_cast<uint32_t>(rows.size()));
    if (bytes < 0) return bytes;
    if (bytes < static_cast<int32_t>(item)) break;
    for (int32_t at = 0; at + static_cast<int32_t>(item) <= bytes;
         at += static_cast<int32_t>(item)) {
      const uint8_t* row = rows.data() + at;
      const char* text = reinterpret_cast<const char*>(row + 4 + name.Offset);
      Entry e{DecodeCode(code.Type, row + 4 + code.Offset),
              Padded(*c, std::string(text, strnlen(text, name.Width)))};
      entries.push_back(std::move(e));
    }
  }
  std::stable_sort(entries.begin(), entries.end(),
                   [](const Entry& a, const Entry& b) { return a.code < b.code; });
  for (Entry& e : entries) {
    c->codes.push_back(e.code);
    c->names.push_back(std::move(e.name));
  }
  c->by_name.resize(c->names.size());
  for (size_t i = 0; i < c->by_name.size(); ++i) c->by_name[i] = static_cast<int32_t>(i);
  std::stable_sort(c->by_name.begin(), c->by_name.end(), [&](int32_t a, int32_t b) {
    return c->names[static_cast<size_t>(a)] < c->names[static_cast<size_t>(b)];
  });
  return 0;
}

// std::string compares its bytes as unsigned char: the order of the names.
size_t NamePosition(const Coder& c, const std::string& key) {
  auto it = std::lower_bound(
      c.by_name.begin(), c.by_name.end(), key,
      [&](int32_t i, const std::string& k) { return c.names[static_cast<size_t>(i)] < k; });
  return static_cast<size_t>(it - c.by_name.begin());
}

void CoderLoad(SqlContext& cx, CallFrame& f) {
  if (f.count() != 3) {
    f.Return(Value::Int(1));
    return;
  }
  std::string name = CoderName(f.Text(0));
  if (name.empty()) {
    f.Return(Value::Int(-5));
    return;
  }
  if (Find(name) != nullptr) return;  // int 0
  auto c = std::make_shared<Coder>();
  int32_t rc = Load(cx, f, c.get());
  if (rc == 0) {
    std::lock_guard<std::mutex> lock(g_mutex);
    Coders().emplace(name, std::move(c));  // a coder loaded meanwhile stays
  }
  f.Return(Value::Int(rc));
}

void CoderFn(SqlContext&, CallFrame& f) {
  std::shared_ptr<const Coder> c = Find(f.Text(0));
  if (c == nullptr) {
    f.Return(Value::Char(""));
    return;
  }
  int64_t code = f.Long(1);
  auto it = std::lower_bound(c->codes.begin(), c->codes.end(), code);
  f.Return(Value::Char(it != c->codes.end() && *it == code
                           ? c->names[static_cast<size_t>(it - c->codes.begin())]
                           : std::string(static_cast<size_t>(c->name_width), ' ')));
}

void CoderRead(SqlContext&, CallFrame& f) {
  std::shared_ptr<const Coder> c = Find(f.Text(0));
  if (c == nullptr) {
    f.Return(Value::Char(""));
    return;
  }
  int64_t i = f.Long(1);
  f.Return(Value::Char(i >= 0 && i < static_cast<int64_t>(c->by_name.size())
                           ? c->names[static_cast<size_t>(c->by_name[static_cast<size_t>(i)])]
                           : std::string(static_cast<size_t>(c->name_width), ' ')));
}

void CoderSize(SqlContext&, CallFrame& f) {
  std::shared_ptr<const Coder> c = Find(f.Text(0));
  f.Return(Value::Int(c == nullptr ? 0 : static_cast<int64_t>(c->codes.size())));
}

// 0 when freed or not loaded; -1 with a wrong argument count.
void CoderUnload(SqlContext&, CallFrame& f) {
  if (f.count() != 1) {
    f.Return(Value::Int(-1));
    return;
  }
  std::string name = CoderName(f.Text(0));
  std::lock_guard<std::mutex> lock(g_mutex);
  Coders().erase(name);
}

template <int16_t Coder::*kField>
void CoderField(SqlContext&, CallFrame& f) {
  std::shared_ptr<const Coder> c = Find(f.Text(0));
  f.Return(Value::Int(c == nullptr ? -1 : (*c).*kField));
}

void CoderKey(SqlContext&, CallFrame& f) {
  std::shared_ptr<const Coder> c = Find(f.Text(0));
  if (c == nullptr) {
    f.Return(Value::Int(-1));
    return;
  }
  std::string key = Padded(*c, f.Text(1));
  size_t at = NamePosition(*c, key);
  if (at < c->by_name.size()) {
    size_t i = static_cast<size_t>(c->by_name[at]);
    if (c->names[i] == key) {
      f.Return(CodeValue(c->codes[i]));
      return;
    }
  }
  f.Return(Value::Int(-1));
}

void Tst(SqlContext&, CallFrame& f) {
  std::shared_ptr<const Coder> c = Find(f.Text(0));
  f.Return(Value::Int(
      c == nullptr ? -1 : static_cast<int64_t>(NamePosition(*c, Padded(*c, f.Text(1))))));
}

}  // namespace

void InstallCoderBuiltins() {
  InstallBuiltin(101, Tst);
  InstallBuiltin(105, CoderLoad);
  InstallBuiltin(106, CoderFn);
  InstallBuiltin(107, CoderRead);
  InstallBuiltin(108, CoderSize);
  InstallBuiltin(109, CoderUnload);
  InstallBuiltin(110, CoderField<&Coder::code_field>);
  InstallBuiltin(111, CoderField<&Coder::name_field>);
  InstallBuiltin(112, CoderKey);
}

}  // namespace nx::sql
