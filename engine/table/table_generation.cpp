#include "engine/table/table_generation.h"

#include <map>
#include <mutex>
#include <string>

#include "engine/os/path.h"

namespace nx::table {

namespace {

std::mutex g_mutex;

std::map<std::string, uint32_t>& Generations() {
  static auto* m = new std::map<std::string, uint32_t>;
  return *m;
}

std::string KeyOf(const TableName& name) { return os::ToLowerAscii(name.dir + name.base); }

}  // namespace

uint32_t TableGeneration(const TableName& name) {
  std::string key = KeyOf(name);
  std::lock_guard<std::mutex> lock(g_mutex);
  auto it = Generations().find(key);
  return it == Generations().end() ? 0 : it->second;
}

void RaiseTableGeneration(const TableName& name) {
  std::string key = KeyOf(name);
  std::lock_guard<std::mutex> lock(g_mutex);
  ++Generations()[key];
}

}  // namespace nx::table
