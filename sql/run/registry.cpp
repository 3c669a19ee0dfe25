/*
 * Holds each thread's context in a thread_local holder and records its address in a mutex-guarded
 * set. Another thread can then raise a break flag by address, and the holder's destructor removes
 * the entry at thread exit.
 */
#include "sql/run/registry.h"

#include <mutex>
#include <set>

namespace nx::sql {
namespace {

std::mutex g_mutex;
std::set<SqlContext*>& Live() {
  static std::set<SqlContext*> live;
  return live;
}
// A thread that ends without SQLDONE still leaves the list.
struct Holder {
  std::unique_ptr<SqlContext> cx;
  ~Holder() {
    if (!cx) return;
    std::lock_guard<std::mutex> lock(g_mutex);
    Live().erase(cx.get());
  }
};
thread_local Holder t_holder;

}  // namespace

SqlContext* CurrentContext() { return t_holder.cx.get(); }

void InstallContext(std::unique_ptr<SqlContext> cx) {
  std::lock_guard<std::mutex> lock(g_mutex);
  Live().insert(cx.get());
  t_holder.cx = std::move(cx);
}

std::unique_ptr<SqlContext> RemoveContext() {
  std::lock_guard<std::mutex> lock(g_mutex);
  if (t_holder.cx) Live().erase(t_holder.cx.get());
  return std::move(t_holder.cx);
}

// Only compares addresses against the set, under the lock that also guards removal.
bool RequestBreakFor(const void* address) {
  std::lock_guard<std::mutex> lock(g_mutex);
  for (SqlContext* cx : Live()) {
    if (cx == address) {
      cx->RequestBreak();
      return true;
    }
  }
  return false;
}

}  // namespace nx::sql
