#pragma once
// Fault campaigns: one engine operation run once per fault point, each run in
// a child process on a fresh copy of the same tables, then checked from a
// second, fresh process as a program started after the fault would see them.
//
// A fault point is the N-th read, write, flush, rename or truncate of the file
// layer that the operation reaches (counted by a dry run of the operation), or
// for the size-limit kind a file size limit. The kinds:
//   kIoError       the N-th operation of one kind fails once with EIO;
//   kDiskFull      the N-th write and every later one fail with ENOSPC;
//   kPowerLoss     every write not yet flushed is forgotten just before the
//                  N-th write, flush, rename or truncate, and the process
//                  ends (also once right after the operation returned);
//   kFileSizeLimit setrlimit(RLIMIT_FSIZE) before the operation: the kernel
//                  refuses every write beyond the limit (EFBIG).
// After a fault that did not end the process the operation's own process ends
// its context normally (NXSHUT), as a program that saw the failure would.
//
// The check, in a fresh process: every table of the operation that has a
// description opens (one without is absent, an image of its own),
// NXTABLEVERIFY (record offsets, unique keys, every finding) gives 0, the
// records and key kinds are exactly the image before or the image after the
// operation (images given by the caller, computed from the operation's
// inputs), every key's index finds exactly the records holding each value
// (for an index build that failed: after a new build, which must succeed),
// an operation that gave success left the image after (unless the power was
// lost after it returned and it promises no durability), and one that gave a
// failure left the image before.

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace nx::campaign {

using Bytes = std::vector<uint8_t>;

// What a caller sees of one table: its current records by record number and
// the flags byte of each element (key kind, counted, NULL allowed); or that
// no table of the name exists (no description file).
struct TableImage {
  bool present = true;
  std::map<uint32_t, Bytes> records;
  std::vector<uint8_t> element_flags;
  bool operator==(const TableImage&) const = default;
};
// One image per table of the operation, in the order of Operation::tables.
using Image = std::vector<TableImage>;

enum class FaultKind { kIoError, kDiskFull, kPowerLoss, kFileSizeLimit };
const char* FaultKindName(FaultKind kind);

struct Operation {
  std::string name;
  // Base names of the tables the operation changes, in the run directory.
  std::vector<std::string> tables;
  // Element count of every table (all tables share one layout).
  int elements = 0;
  // Runs the operation in the calling thread's context on the tables of
  // |dir| (opening and closing what it needs): its completion code.
  std::function<int(const std::string& dir)> run;
  Image before;
  Image after;
  // A success survives a power loss right after the call returned.
  bool durable = false;
  // A call that gives a failure leaves the image before: its caller may
  // redo the change without doubling it.
  bool failure_leaves_before = true;
  // A failure may leave the indexes invalid (searches and verification give
  // -33) until the next build, which must then succeed.
  bool failure_drops_indexes = false;
  // Tables that hold no indexes by design (a backup): the check builds them
  // (which must succeed) before it verifies and reads the table.
  std::vector<std::string> unindexed;
};

struct CampaignResult {
  int runs = 0;         // fault points run
  int failed = 0;       // runs whose operation gave a failure code
  int interrupted = 0;  // runs whose process ended at the fault
  int ended_before = 0;  // runs that left the image before
  std::vector<std::string> findings;  // one line per fault found
};

// Runs |op| under |kind| at every fault point (at most |max_points| per file
// operation kind, sampled with a stride from |seed| when there are more), each
// on a copy of the files of |pristine| in a fresh subdirectory of |work|.
// |pristine| holds the table files only; each run gets its own net files and
// temporary files directories.
CampaignResult RunCampaign(const Operation& op, FaultKind kind, const std::string& pristine,
                           const std::string& work, uint32_t seed, uint32_t max_points);

// Starts the calling thread's context for a run directory (net files,
// transaction log and temporary files inside it): NXINIT's code.
int StartRunContext(const std::string& dir);

}  // namespace nx::campaign
