#include "engine/table/table_generation.h"

#include <atomic>
#include <map>
#include <mutex>
#include <string>

#include "engine/os/path.h"

namespace nx::table {

namespace {

std::mutex g_mutex;
// Raised after every raise of any table's generation.
std::atomic<uint64_t> g_raises{0};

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
  g_raises.fetch_add(1, std::memory_order_release);
}

uint32_t TableGeneration(const TableName& name, GenerationWatch& watch) {
  // A raise that lands between the load and the look-up leaves the watch
  // older than its value: the next call looks again.
  const uint64_t raises = g_raises.load(std::memory_order_acquire);
  if (raises != watch.raises) watch = {raises, TableGeneration(name)};
  return watch.value;
}

}  // namespace nx::table
