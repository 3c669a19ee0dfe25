// The exchange built-ins: `import` (NXIMPORT), `export` (NXEXPORT) and
// `imptitle` (NXIMPORTTITLE), with the context's passwords, key, open mode
// and import/export format. Each gives the engine's result, or -1 when
// fewer than two arguments are given.
//
// The engine checks a source file whole before it adds a record or replaces
// a description, so a bad file gives its code and leaves every table as it
// was. The file names come from the script (and through it from whatever
// the host put into the script), so this layer refuses what the engine
// would turn into lost data or a different operation:
//   - an empty file name, or one holding a control character, gives -5;
//   - an export onto one of the engine's own files (a table's description,
//     index, data, log or lock file: extensions .nxb, .nas, .ndt, .ndn,
//     .ndr, .nlk, or an extension beginning with "!", "$" or "~"; the
//     transaction file "norvex.trt") gives -43: it would overwrite a table.
// Any other path is the caller's choice, as the engine's export allows; the
// export writes a new file and renames it into place, so a link found at the
// output name is replaced, never written through.
//
// The format record is built from the context's `ieformat` for each call;
// the engine's own changes to it (a dBASE import sets the dBASE date form)
// never reach the context. A changing call (import, imptitle) first closes
// the table in the context's registry, as the other table built-ins do.
#include <strings.h>

#include <algorithm>
#include <cstring>

#include "nxcore.h"
#include "sql/builtin/builtins.h"
#include "sql/modify/modify_state.h"

namespace nx::sql {
namespace {

constexpr int32_t kBadName = -5, kEngineFile = -43;

// The part after the last separator.
std::string BaseOf(const std::string& path) {
  size_t slash = path.find_last_of("/\\");
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

bool IsEngineFile(const std::string& path) {
  std::string base = BaseOf(path);
  if (strcasecmp(base.c_str(), "norvex.trt") == 0) return true;
  size_t dot = base.find_last_of('.');
  if (dot == std::string::npos) return false;
  std::string ext = base.substr(dot + 1);
  if (!ext.empty() && (ext[0] == '!' || ext[0] == '$' || ext[0] == '~')) return true;
  for (const char* e : {"nxb", "nas", "ndt", "ndn", "ndr", "nlk"}) {
    if (strcasecmp(ext.c_str(), e) == 0) return true;
  }
  return false;
}

// 0 when the script's file name may be used, else the code to give.
int32_t CheckFileName(const std::string& path, bool writing) {
  if (path.empty()) return kBadName;
  for (unsigned char c : path) {
    if (c < 32) return kBadName;
  }
  if (writing && IsEngineFile(path)) return kEngineFile;
  return 0;
}

// The text, cut to leave room for its terminator, into a zeroed field.
void PutText(char* field, size_t size, const std::string& text) {
  std::memcpy(field, text.data(), std::min(text.size(), size - 1));
}

// The context's import/export format as the engine's record.
FORMAT FormatOf(const SqlContext& cx) {
  FORMAT f{};
  f.DateLayout = static_cast<int16_t>(cx.ie_format.k);
  f.FourDigitYears = static_cast<int16_t>(cx.ie_format.s);
  PutText(f.FloatFormat, sizeof f.FloatFormat, cx.ie_format.f1);
  PutText(f.DoubleFormat, sizeof f.DoubleFormat, cx.ie_format.f2);
  PutText(f.CurrencyFormat, sizeof f.CurrencyFormat, cx.ie_format.f3);
  return f;
}

uint16_t OpenMode(SqlContext& cx) { return static_cast<uint16_t>(cx.settings().open_mode); }

// import(table, source file [, mode [, n [, n2 [, layout table]]]]).
void Import(SqlContext& cx, CallFrame& f) {
  if (f.count() < 2) {
    f.Return(Value::Long(-1));
    return;
  }
  std::string table = f.Text(0), file = f.Text(1);
  int16_t mode = static_cast<int16_t>(f.has(2) ? f.Int(2) : IMP_DBASE);
  int16_t save_denied = static_cast<int16_t>(f.has(4) ? f.Int(4) : f.Int(3));
  std::string layout = f.Text(5);
  if (int32_t rc = CheckFileName(file, false)) {
    f.Return(Value::Long(rc));
    return;
  }
  FORMAT format = FormatOf(cx);
  CloseInRegistry(cx, table);
  int32_t rc = NXIMPORT(mode, table.c_str(), cx.read_password.c_str(), cx.write_password.c_str(),
                        OpenMode(cx), file.c_str(), layout.empty() ? nullptr : layout.c_str(),
                        &format, save_denied, 0);
  f.Return(Value::Long(rc));
}

// export(output file, table [, mode]).
void Export(SqlContext& cx, CallFrame& f) {
  if (f.count() < 2) {
    f.Return(Value::Long(-1));
    return;
  }
  std::string file = f.Text(0), table = f.Text(1);
  int16_t mode = static_cast<int16_t>(f.has(2) ? f.Int(2) : EXP_DBASE);
  if (int32_t rc = CheckFileName(file, true)) {
    f.Return(Value::Long(rc));
    return;
  }
  FORMAT format = FormatOf(cx);
  f.Return(Value::Long(NXEXPORT(mode, table.c_str(), cx.read_password.c_str(), OpenMode(cx),
                                file.c_str(), &format)));
}

// imptitle(new table, dBASE file [, mode]): mode is the character-set flag.
void ImportTitle(SqlContext& cx, CallFrame& f) {
  if (f.count() < 2) {
    f.Return(Value::Int(-1));
    return;
  }
  std::string table = f.Text(0), file = f.Text(1);
  int16_t charset = static_cast<int16_t>(f.Int(2));
  if (int32_t rc = CheckFileName(file, false)) {
    f.Return(Value::Int(rc));
    return;
  }
  CloseInRegistry(cx, table);
  f.Return(Value::Int(static_cast<int16_t>(
      NXIMPORTTITLE(file.c_str(), table.c_str(), cx.crypto_key.c_str(), cx.read_password.c_str(),
                    cx.write_password.c_str(), charset))));
}

}  // namespace

void InstallExchangeBuiltins() {
  InstallBuiltin(31, Import);
  InstallBuiltin(32, Export);
  InstallBuiltin(37, ImportTitle);
}

}  // namespace nx::sql
