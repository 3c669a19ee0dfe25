// The problem table: the records a table's modification log holds as
// deleted, copied into "problem.nxb" in the engine's net files directory.
//
// The problem table has the table's fields with their types, widths and
// NULL flags but no keys: deleted records may repeat a unique value (a
// value deleted, added again and deleted again) and keep their
// autoincrement values, and a key would refuse or renumber them.
#include <cstring>

#include "nxcore.h"
#include "sql/modify/modify_state.h"

namespace nx::sql {
namespace {

struct LogReader {
  TNxLogReader reader{};
  bool open = false;
  ~LogReader() {
    if (open) NXLOGCLOSE(&reader);
  }
};

struct Handle {
  int16_t h = -1;
  ~Handle() {
    if (h >= 0) NXTABLECLOSE(h);
  }
};

// Copies the deleted records of the log into the open problem table.
int32_t CopyDeleted(SqlContext& cx, const std::string& table, int16_t problem,
                    int32_t record_length) {
  LogReader log;
  int32_t rc = NXLOGOPEN(table.c_str(), cx.read_password.c_str(), cx.write_password.c_str(),
                         nullptr, 0, &log.reader);
  if (rc < 0) return rc;
  log.open = true;
  int32_t item = log.reader.ItemLength;
  if (item < 5 + record_length) return -5;
  int32_t per_read = std::max(1, 65536 / item);
  std::vector<uint8_t> buffer(static_cast<size_t>(per_read) * static_cast<size_t>(item));
  std::vector<uint8_t> record(static_cast<size_t>(record_length));
  for (int32_t start = 0; start < log.reader.EntryCount;) {
    int32_t bytes = NXLOGREAD(&log.reader, start, buffer.data(),
                              static_cast<int32_t>(buffer.size()));
    if (bytes < 0) return bytes;
    int32_t items = bytes / item;
    if (items == 0) break;
    for (int32_t i = 0; i < items; ++i) {
      const uint8_t* p = buffer.data() + static_cast<size_t>(i) * static_cast<size_t>(item);
      if (p[0] != 1) continue;
      std::memcpy(record.data(), p + 5, record.size());
      rc = NXRECORDADD(problem, record.data());
      if (rc < 0) return rc;
    }
    start += items;
  }
  return 0;
}

}  // namespace

int32_t RebuildProblemTable(SqlContext& cx, const std::string& table) {
  char net[300] = {};
  NXNETPATH(net);
  std::string path = std::string(net) + "problem.nxb";
  const char* rp = cx.read_password.c_str();
  const char* wp = cx.write_password.c_str();
  CloseInRegistry(cx, path);
  // The log is read through a fresh open of its own.
  CloseInRegistry(cx, table);
  int32_t rc = NXDROPTABLE(path.c_str(), rp, wp);
  if (rc < 0) return rc;

  std::vector<TNxElement> fields;
  int32_t record_length = 0;
  {
    Handle source;
    rc = NXTABLEOPEN(table.c_str(), rp, wp, static_cast<uint16_t>(cx.settings().open_mode),
                     &source.h);
    if (rc < 0) return rc;
    uint8_t state[16] = {};
    rc = NXTABLESTATE(source.h, state);
    if (rc < 0) return rc;
    if (LoadLe32(state + 4) == 0 && LoadLe32(state + 8) == 0 && LoadLe32(state + 12) == 0) {
      return 0;
    }
    uint8_t info[150] = {};
    rc = NXTABLEINFO(source.h, info);
    if (rc < 0) return rc;
    int32_t count = LoadLe16(info + 138) + LoadLe16(info + 140) + LoadLe16(info + 142);
    record_length = static_cast<int32_t>(LoadLe32(info + 144));
    std::vector<TNxElement> all(static_cast<size_t>(std::max(count, 1)));
    rc = NXTABLEELEMENTLIST(source.h, all.data());
    if (rc < 0) return rc;
    for (int32_t i = 0; i < LoadLe16(info + 138); ++i) {
      TNxElement e = all[static_cast<size_t>(i)];
      e.Flags = static_cast<uint8_t>(e.Flags & 0x80);
      fields.push_back(e);
    }
  }
  Handle problem;
  rc = NXTABLECREATE(path.c_str(), fields.data(), static_cast<int16_t>(fields.size()),
                     cx.crypto_key.c_str(), rp, wp, 0, &problem.h);
  if (rc < 0) return rc;
  rc = CopyDeleted(cx, table, problem.h, record_length);
  if (rc < 0) {
    NXTABLECLOSE(problem.h);
    problem.h = -1;
    NXDROPTABLE(path.c_str(), rp, wp);
    return rc;
  }
  return 0;
}

}  // namespace nx::sql
