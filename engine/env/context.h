#pragma once
// Context: everything one calling thread of the engine works in, created by
// NXINIT (engine/env/lifecycle.h) and destroyed by NXSHUT. Only its owner
// thread touches it (the heaps have their own lock for statistics read by
// other threads), so nothing here is locked.
//
// Later parts of the engine keep their per-context state as a ContextPart
// (open tables, transactions, coders): created when first needed, shut down by
// NXSHUT in the order of PartId.

#include <sys/types.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/base/status.h"
#include "engine/env/callbacks.h"
#include "engine/io/file_table.h"
#include "engine/mem/heap.h"
#include "engine/mem/spill_store.h"
#include "engine/os/claims.h"

namespace nx {

class Context;
class OpenTable;

// The limits of a context, all 16-bit. lock_tout and trans_tout are never 0.
struct Limits {
  uint16_t tables_cnt = 3;    // tables the context may hold open, 1..96
  uint16_t nx_handles = 14;   // files the context may hold open, at least 10
  uint16_t task_handles = 6;  // kept; limits nothing
  uint16_t trans_mode = 0;    // transaction mode bits
  uint16_t lock_tout = 5;     // seconds; waits last up to 18 ticks a second
  uint16_t trans_tout = 5;    // seconds
  uint16_t poll_delay = 0;    // milliseconds between tries of a wait
};

// The last I/O failure of a context (and the process-wide fallback record).
struct IoFailure {
  static constexpr size_t kMaxName = 140;
  uint16_t op = 0;    // operation number, 0..10
  uint16_t code = 0;  // system error code, positive
  std::string name;   // file or directory concerned, at most kMaxName characters
};

// Per-context state of a later part of the engine.
class ContextPart {
 public:
  virtual ~ContextPart() = default;
  // Called by NXSHUT; the part is destroyed afterwards. A failure becomes
  // NXSHUT's result (teardown goes on).
  virtual Status Shutdown(Context& cx) = 0;
};

// Shut down in this order (transactions stop before tables close, coders last).
enum class PartId { kTransactions = 0, kTables = 1, kCoders = 2, kCount = 3 };

class Context {
 public:
  Context(int slot, pid_t owner) : slot_(slot), owner_(owner) {}
  Context(const Context&) = delete;
  Context& operator=(const Context&) = delete;
  ~Context();

  int slot() const { return slot_; }
  pid_t owner() const { return owner_; }

  // The context number, 1..128, claimed machine-wide (engine/os/claims.h);
  // 0 until NXINIT has claimed it.
  int number() const { return number_; }
  void set_number(int n) { number_ = n; }
  // The two context letters: 'A' + high 4 bits, 'A' + low 4 bits of the number
  // (context 1: "AB", context 18: "BC").
  std::string letters() const;

  Limits& limits() { return limits_; }
  const Limits& limits() const { return limits_; }

  // Directories end in '/'. Network name: at most 8 characters, maybe empty.
  const std::string& net_dir() const { return net_dir_; }
  const std::string& tmp_dir() const { return tmp_dir_; }
  const std::string& trt_path() const { return trt_path_; }
  const std::string& net_name() const { return net_name_; }
  void set_names(std::string net_name, std::string tmp_dir, std::string net_dir,
                 std::string trt_path);
  // Where NORVEX.INI was read from at NXINIT (empty: none was found).
  const std::string& ini_path() const { return ini_path_; }
  void set_ini_path(std::string p) { ini_path_ = std::move(p); }

  // Start date and time, FAT layout, UTC.
  uint16_t start_date() const { return start_date_; }
  uint16_t start_time() const { return start_time_; }
  void set_start(uint16_t date, uint16_t time) {
    start_date_ = date;
    start_time_ = time;
  }

  HostCallbacks& callbacks() { return callbacks_; }
  ProgressState& progress() { return progress_; }
  IoFailure& last_io_failure() { return last_io_; }

  // Break flag: set by NXBREAK and the progress indicator; cleared by
  // NXPURGEERROR and by the first file read or write that sees it.
  void SetBreak() { break_flag_.store(1, std::memory_order_relaxed); }
  void ClearBreak() { break_flag_.store(0, std::memory_order_relaxed); }
  bool break_set() const { return break_flag_.load(std::memory_order_relaxed) != 0; }
  // True (and the flag cleared) when the flag was set.
  bool TakeBreak() { return break_flag_.exchange(0, std::memory_order_relaxed) != 0; }

  // The yield guard: set while the yield callback runs.
  bool& yield_guard() { return yield_guard_; }

  // Exported calls of this thread in progress, and whether the outermost one
  // holds a reference of the console-interrupt ignore.
  uint16_t& call_depth() { return call_depth_; }
  bool& holds_interrupt_ignore() { return holds_interrupt_ignore_; }

  Heap& main_heap() { return *main_heap_; }
  Heap& system_heap() { return *system_heap_; }
  bool has_heaps() const { return main_heap_ && system_heap_; }
  void set_heaps(std::unique_ptr<Heap> main, std::unique_ptr<Heap> system);
  void FreeHeaps();

  io::FileTable& files() { return files_; }
  void set_files(io::FileTable t) { files_ = std::move(t); }

  // Temporary files for the memory layer's virtual files.
  SpillStore& spill_store() { return *spill_store_; }
  void set_spill_store(std::unique_ptr<SpillStore> s) { spill_store_ = std::move(s); }
  VileAccount& vile() { return vile_; }

  // Table slots (TablesCnt entries, null when free) and the map from table
  // handle (0..255) to slot index, 255 marking a handle not in use.
  std::vector<OpenTable*>& table_slots() { return table_slots_; }
  std::array<uint8_t, 256>& handle_map() { return handle_map_; }

  // The machine-wide claims of the context number (one per directory claimed in).
  std::vector<os::ContextClaim>& claims() { return claims_; }
  // The name locks that keep the network-name subdirectories of this context
  // in place while it lives (engine/env/lifecycle.cpp), one per directory.
  std::vector<os::File>& name_guards() { return name_guards_; }

  ContextPart* part(PartId id) { return parts_[static_cast<size_t>(id)].get(); }
  void set_part(PartId id, std::unique_ptr<ContextPart> p) {
    parts_[static_cast<size_t>(id)] = std::move(p);
  }
  std::unique_ptr<ContextPart> take_part(PartId id) {
    return std::move(parts_[static_cast<size_t>(id)]);
  }

 private:
  // Declared first so that they are destroyed last, after everything that may
  // hold blocks of them.
  std::unique_ptr<Heap> main_heap_, system_heap_;
  int slot_;
  pid_t owner_;
  int number_ = 0;
  Limits limits_;
  std::string net_name_, tmp_dir_, net_dir_, trt_path_, ini_path_;
  uint16_t start_date_ = 0, start_time_ = 0;
  HostCallbacks callbacks_;
  ProgressState progress_;
  IoFailure last_io_;
  std::atomic<int16_t> break_flag_{0};
  bool yield_guard_ = false;
  uint16_t call_depth_ = 0;
  bool holds_interrupt_ignore_ = false;
  io::FileTable files_;
  std::unique_ptr<SpillStore> spill_store_;
  VileAccount vile_;
  std::vector<OpenTable*> table_slots_;
  std::array<uint8_t, 256> handle_map_{};
  std::array<std::unique_ptr<ContextPart>, static_cast<size_t>(PartId::kCount)> parts_;
  std::vector<os::ContextClaim> claims_;
  std::vector<os::File> name_guards_;
};

// Reports failure |status| to the context's completion-code callback with
// N = |code| capped at 101 (nothing for success). The one place the engine
// calls that callback.
void ReportFailure(Context& cx, const Status& status);

}  // namespace nx
