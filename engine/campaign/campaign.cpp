/*
 * Runs fault-injection campaigns over one engine operation. A dry run in a child process counts
 * the operation's file operations and records file sizes, Points turns those counts and sizes into
 * fault points, and each point runs the operation in its own child on a fresh copy of the pristine
 * tables. After each run, a separate checker child reopens, verifies and reads every table, then
 * writes whether they match the image before, the image after, or neither. Children talk to the
 * parent only through files in the run directory: campaign.rc holds the operation's code (and the
 * counts, for the dry run), and campaign.check holds the state line and the findings.
 */
#include "engine/campaign/campaign.h"

#include <signal.h>
#include <sys/resource.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <set>
#include <sstream>

#include "engine/os/fault_injection.h"
#include "engine/testing/run_in_child.h"
#include "engine/testing/temp_dir.h"
#include "nxcore.h"

namespace nx::campaign {
namespace {

namespace fs = std::filesystem;
using os::FaultInjector;
using os::FaultOp;

// Exit code that a simulated power loss ends the process with. RunCampaign treats it as an
// expected interruption, not a fault, but only for power-loss points at an operation.
constexpr int kPowerLost = 77;
// Each child (dry run, run, check) gets this long before it is killed and reported as hung.
constexpr int kChildTimeoutMs = 30000;
constexpr int32_t kVerifyAll = 1 | 2 | 4;  // offsets, unique keys, every finding
// A record read that gives this code is skipped while reading a table, so deleted records leave no
// entry in the image.
constexpr int32_t kRecordDeleted = -45;
// Verification gives this code for a table without valid indexes; ReadTable rebuilds only when the
// operation allows a failure to drop indexes.
constexpr int32_t kTableNotIndexed = -33;

// Indexes the array by the FaultOp value, so the names must follow the enum's order, and only
// these five ops have a name.
const char* OpName(FaultOp op) {
  static const char* const kNames[] = {"read", "write", "flush", "rename", "truncate"};
  return kNames[static_cast<int>(op)];
}

// One fault point of a campaign.
struct Point {
  FaultOp op = FaultOp::kWrite;
  // 1-based ordinal of the operation of kind op that the fault hits; unused for the after-return
  // and size-limit points.
  uint32_t n = 0;
  bool after_return = false;  // power loss: right after the operation returned
  uint64_t limit = 0;         // size limit: RLIMIT_FSIZE in bytes

  // Label used in finding lines; for example, an I/O error at the third write reads "write #3".
  std::string Name(FaultKind kind) const {
    if (kind == FaultKind::kFileSizeLimit) return "size limit " + std::to_string(limit);
    if (after_return) return "after the call returned";
    return std::string(OpName(op)) + " #" + std::to_string(n);
  }
};

// ---- Files of a run ---------------------------------------------------------

void WriteText(const std::string& path, const std::string& text) {
  // Truncates, so the file holds only this text; write errors are not checked.
  std::ofstream out(path, std::ios::trunc);
  out << text;
}

// A missing file reads as an empty string, which callers take as a check that never ran or an rc
// that cannot be parsed.
std::string ReadText(const std::string& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Copies only the top-level regular files, so each run directory starts without the net and tmp
// directories of any other run.
void CopyTables(const std::string& from, const std::string& to) {
  fs::create_directories(to);
  for (const auto& e : fs::directory_iterator(from)) {
    if (e.is_regular_file()) fs::copy_file(e.path(), fs::path(to) / e.path().filename());
  }
}

// The sizes of the regular files below dir.
std::vector<uint64_t> FileSizes(const std::string& dir) {
  std::vector<uint64_t> sizes;
  // Recursive, so files under net and tmp count too; every size feeds the size-limit points.
  for (const auto& e : fs::recursive_directory_iterator(dir)) {
    if (e.is_regular_file()) sizes.push_back(e.file_size());
  }
  return sizes;
}

// ---- What a fresh process sees ----------------------------------------------

std::string Hex(const Bytes& b) {
  // Two lowercase hex digits per byte with no separators; the 4-byte buffer holds two digits and
  // the terminating zero.
  std::string s;
  char buf[4];
  for (uint8_t c : b) {
    std::snprintf(buf, sizeof buf, "%02x", c);
    s += buf;
  }
  return s;
}

// The value of element e of a record as a key search takes it: the field's
// bytes, and a closing zero byte for text.
Bytes KeyValue(const Bytes& record, const TNxElement& e) {
  // Assumes Offset plus Width lies within the record.
  Bytes v(record.begin() + e.Offset, record.begin() + e.Offset + e.Width);
  if (e.Type == 0) v.push_back(0);
  return v;
}

// Every key of the open table finds, for each value the images know, exactly
// the records of |seen| holding that value.
void CheckIndexes(int16_t h, const std::vector<TNxElement>& els, const TableImage& seen,
                  const std::vector<const TableImage*>& known, const std::string& table,
                  std::vector<std::string>& findings) {
  for (size_t i = 0; i < els.size(); ++i) {
    const TNxElement& e = els[i];
    // Only elements whose Kind is 0 and that have one of the two low flag bits set are searched;
    // the key number passed to NXSEARCH is the element's 1-based position.
    if (e.Kind != 0 || (e.Flags & 3) == 0) continue;
    // Values come from both images, so a value found only in the image after is also searched in a
    // table left as before, where it must give zero hits.
    std::set<Bytes> values;
    for (const TableImage* img : known) {
      for (const auto& [r, rec] : img->records) values.insert(KeyValue(rec, e));
    }
    for (const Bytes& v : values) {
      // For example, if records 2 and 5 of |seen| hold v, ItemCount must be 2 and both ordinals
      // must resolve.
      std::set<uint32_t> expected;
      for (const auto& [r, rec] : seen.records) {
        if (KeyValue(rec, e) == v) expected.insert(r);
      }
      TSAB sab;
      std::memset(&sab, 0, sizeof sab);
      TSAB* got = NXSEARCH(nullptr, &sab, h, static_cast<int16_t>(i + 1), EQUAL, v.data(),
                           nullptr);
      std::string where = table + " key " + e.Name + " value " + Hex(v);
      // A null result means the search itself failed; its code is in sab.Code and there are no
      // results to clear.
      if (got == nullptr) {
        findings.push_back(where + ": search gives " + std::to_string(sab.Code));
        continue;
      }
      if (sab.ItemCount != static_cast<int32_t>(expected.size())) {
        findings.push_back(where + ": index finds " + std::to_string(sab.ItemCount) +
                           " records, the table holds " + std::to_string(expected.size()));
      }
      for (uint32_t r : expected) {
        // A non-positive ordinal means record r is not among the search results.
        if (NXRECORDORDINALNUMBER(&sab, static_cast<int32_t>(r)) <= 0) {
          findings.push_back(where + ": record " + std::to_string(r) + " not found");
        }
      }
      // Results are released before the next value's search reuses sab.
      NXCLEARRESULTS(&sab);
    }
  }
}

// Whether table |path| (directory and base name) has a description file.
bool HasDescription(const std::string& path) {
  const fs::path p(path);
  std::error_code ec;
  // With an error_code, a missing directory yields no entries, so the table counts as absent
  // instead of throwing.
  for (const auto& e : fs::directory_iterator(p.parent_path(), ec)) {
    std::string name = e.path().filename().string();
    std::string want = p.filename().string() + ".nxb";
    // Case-insensitive match on the base name plus ".nxb", so "T.NXB" and "t.nxb" both count.
    if (name.size() == want.size() &&
        std::equal(name.begin(), name.end(), want.begin(),
                   [](char a, char b) { return std::tolower(a) == std::tolower(b); }))
      return true;
  }
  return false;
}

// Reads one table as a caller sees it; gives false (with a finding) when the
// table does not verify or open.
bool ReadTable(const Operation& op, const std::string& path,
               const std::vector<const TableImage*>& known, TableImage& seen,
               std::vector<std::string>& findings) {
  // An absent table is a valid state, compared against the images like any other, so this returns
  // true.
  if (!HasDescription(path)) {
    seen.present = false;
    return true;
  }
  const std::string base = fs::path(path).filename().string();
  // Tables named in unindexed are built before verification; a nonzero build code is a finding,
  // but the check continues.
  if (std::find(op.unindexed.begin(), op.unindexed.end(), base) != op.unindexed.end()) {
    int32_t built = NXBUILDINDEXES(path.c_str(), "", "", 0, 0);
    if (built != 0) findings.push_back(path + ": its index build gives " + std::to_string(built));
  }
  int32_t v = NXTABLEVERIFY(path.c_str(), "", "", kVerifyAll);
  if (v == kTableNotIndexed && op.failure_drops_indexes) {
    // A load leaves the unique keys to the build, which denies the records
    // that repeat a value (a count, not a failure).
    int32_t built = NXBUILDINDEXES(path.c_str(), "", "", 0, 0);
    // Only negative codes count here; a positive code is the number of denied records.
    if (built < 0) findings.push_back(path + ": the next index build gives " + std::to_string(built));
    v = NXTABLEVERIFY(path.c_str(), "", "", kVerifyAll);
  }
  // A failed verification is recorded, but the table is still opened and read so that its contents
  // can be described.
  if (v != 0) findings.push_back(path + ": verification gives " + std::to_string(v));
  int16_t h = -1;
  int32_t rc = NXTABLEOPEN(path.c_str(), "", "", 0, &h);
  if (rc < 0) {
    findings.push_back(path + ": open gives " + std::to_string(rc));
    return false;
  }
  uint8_t state[16] = {};
  int32_t length = 0;
  std::vector<TNxElement> els(static_cast<size_t>(op.elements));
  if (NXTABLESTATE(h, state) < 0 || NXTABLERECORDLEN(h, &length) < 0 || length <= 0 ||
      NXTABLEELEMENTLIST(h, els.data()) < 0) {
    findings.push_back(path + ": state, length or elements unreadable");
    NXTABLECLOSE(h);
    return false;
  }
  auto le32 = [&](int at) {
    return static_cast<uint32_t>(state[at]) | static_cast<uint32_t>(state[at + 1]) << 8 |
           static_cast<uint32_t>(state[at + 2]) << 16 | static_cast<uint32_t>(state[at + 3]) << 24;
  };
  // The highest record number probed is the sum of the little-endian words at bytes 0 and 4 of the
  // state; for example, 7 and 3 make records 1 to 10 probed.
  const uint32_t highest = le32(0) + le32(4);
  for (uint32_t r = 1; r <= highest; ++r) {
    Bytes rec(static_cast<size_t>(length));
    rc = NXREADRECORD(nullptr, h, static_cast<int32_t>(r), rec.data());
    if (rc == kRecordDeleted) continue;
    if (rc < 0) {
      findings.push_back(path + ": record " + std::to_string(r) + " read gives " +
                         std::to_string(rc));
      continue;
    }
    seen.records[r] = rec;
  }
  // Flags are kept in element order so that image comparison covers key kinds as well as records.
  for (const TNxElement& e : els) seen.element_flags.push_back(e.Flags);
  // Runs while the handle is still open and after seen.records is complete, since expected hits
  // come from it.
  CheckIndexes(h, els, seen, known, path, findings);
  rc = NXTABLECLOSE(h);
  if (rc < 0) findings.push_back(path + ": close gives " + std::to_string(rc));
  return true;
}

std::string Describe(const TableImage& img) {
  if (!img.present) return "no table";
  std::string s = std::to_string(img.records.size()) + " records";
  size_t shown = 0;
  for (const auto& [r, rec] : img.records) {
    // At most 40 records are shown so a finding stays bounded; the count in front gives the full
    // total.
    if (++shown > 40) break;
    s += " " + std::to_string(r) + ":" + Hex(rec);
  }
  s += " flags";
  for (uint8_t f : img.element_flags) s += " " + std::to_string(f);
  return s;
}

// The check process: writes "before", "after" or "neither" and the findings
// (one a line) to dir/campaign.check.
int CheckChild(const Operation& op, const std::string& dir) {
  std::vector<std::string> findings;
  std::string state = "neither";
  // A failed start leaves the state at "neither" with this single finding.
  int rc = StartRunContext(dir);
  if (rc != 0) {
    findings.push_back("NXINIT gives " + std::to_string(rc));
  } else {
    Image seen(op.tables.size());
    bool all = true;
    for (size_t i = 0; i < op.tables.size(); ++i) {
      std::vector<const TableImage*> known = {&op.before[i], &op.after[i]};
      // Every table is read even after one fails, so findings cover all of them; all becomes false
      // if any table fails to open or read.
      all = ReadTable(op, dir + "/" + op.tables[i], known, seen[i], findings) && all;
    }
    if (all) {
      // Whole images are compared first; when before equals after, the result is "before".
      if (seen == op.before) {
        state = "before";
      } else if (seen == op.after) {
        state = "after";
      } else {
        // Only tables matching neither image are described; if each table matches one image on its
        // own, the mixture is reported as a single finding.
        for (size_t i = 0; i < seen.size(); ++i) {
          if (seen[i] == op.before[i] || seen[i] == op.after[i]) continue;
          findings.push_back(op.tables[i] + " holds neither image: " + Describe(seen[i]));
        }
        if (findings.empty()) findings.push_back("the tables mix the images before and after");
      }
    }
    rc = NXSHUT();
    if (rc != 0) findings.push_back("NXSHUT gives " + std::to_string(rc));
  }
  std::string text = state + "\n";
  for (const std::string& f : findings) text += f + "\n";
  WriteText(dir + "/campaign.check", text);
  // Always 0: the outcome travels only through the file, so a nonzero exit or a missing file means
  // the check process itself went wrong.
  return 0;
}

// ---- The operation's process ------------------------------------------------

void Arm(FaultKind kind, const Point& p) {
  // Disarming first keeps no earlier setting in force.
  FaultInjector::Disarm();
  switch (kind) {
    case FaultKind::kIoError:
      FaultInjector::FailNth(p.op, p.n, EIO);
      break;
    case FaultKind::kDiskFull:
      FaultInjector::FailNth(FaultOp::kWrite, p.n, ENOSPC, /*sticky=*/true);
      break;
    case FaultKind::kPowerLoss:
      // Forgetting unflushed writes is armed for every power-loss point; the after-return point
      // sets no operation fault, and its crash comes from RunChild once the operation returns.
      FaultInjector::ForgetUnflushed(true);
      if (!p.after_return) FaultInjector::PowerLossAtNth(p.op, p.n, kPowerLost);
      break;
    case FaultKind::kFileSizeLimit: {
      ::signal(SIGXFSZ, SIG_IGN);
      struct rlimit rl;
      ::getrlimit(RLIMIT_FSIZE, &rl);
      // Only the soft limit changes; the hard limit stays, so Unarm can raise it back.
      rl.rlim_cur = static_cast<rlim_t>(p.limit);
      ::setrlimit(RLIMIT_FSIZE, &rl);
      break;
    }
  }
}

void Unarm(FaultKind kind) {
  FaultInjector::Disarm();
  if (kind == FaultKind::kFileSizeLimit) {
    struct rlimit rl;
    ::getrlimit(RLIMIT_FSIZE, &rl);
    // Raising the soft limit to the hard one lets the rc file and NXSHUT write past the test
    // limit.
    rl.rlim_cur = rl.rlim_max;
    ::setrlimit(RLIMIT_FSIZE, &rl);
  }
}

// Runs the operation at one fault point; its code goes to dir/campaign.rc.
int RunChild(const Operation& op, FaultKind kind, const Point& p, const std::string& dir) {
  // Exit code 90 is not 0, so RunCampaign reports a context that failed to start.
  if (StartRunContext(dir) != 0) return 90;
  Arm(kind, p);
  int rc = op.run(dir);
  // A power-loss fault hit during the run ends the process inside op.run with kPowerLost; reaching
  // this line means the operation returned, so its code is written before the crash is simulated.
  if (kind == FaultKind::kPowerLoss) {
    WriteText(dir + "/campaign.rc", std::to_string(rc));
    FaultInjector::SimulateCrash();
    return 0;  // the process ends without NXSHUT: the power is gone
  }
  // Disarmed before the rc file and NXSHUT so that neither hits the injected fault or the size
  // limit.
  Unarm(kind);
  WriteText(dir + "/campaign.rc", std::to_string(rc));
  NXSHUT();
  return 0;
}

// The dry run: the operation's file operations counted, its code kept.
int CountChild(const Operation& op, const std::string& dir) {
  if (StartRunContext(dir) != 0) return 90;
  FaultInjector::Disarm();
  // Arms with the largest n so every operation is counted.
  FaultInjector::ExitAtNth(FaultOp::kRead, 0xFFFFFFFFu, 99);  // counts only
  int rc = op.run(dir);
  std::string text = std::to_string(rc);
  // The operation's code followed by the five counts in FaultOp order, the order RunCampaign
  // parses them in.
  for (int i = 0; i < os::kFaultOpCount; ++i) {
    text += " " + std::to_string(FaultInjector::Count(static_cast<FaultOp>(i)));
  }
  FaultInjector::Disarm();
  WriteText(dir + "/campaign.rc", text);
  NXSHUT();
  return 0;
}

// n = 1..count, or |most| of them with a seeded stride (first and last kept).
std::vector<uint32_t> Sample(uint32_t count, uint32_t most, std::mt19937& rng) {
  std::vector<uint32_t> out;
  // For example, count 5 with most 8 gives 1 to 5.
  if (count <= most) {
    for (uint32_t n = 1; n <= count; ++n) out.push_back(n);
    return out;
  }
  // For example, count 20 with most 8 gives stride 2; a start of 1 yields 1, 3, ..., 19, and then
  // 20 is appended.
  const uint32_t stride = count / most;
  for (uint32_t n = 1 + static_cast<uint32_t>(rng() % stride); n <= count; n += stride) {
    out.push_back(n);
  }
  if (out.front() != 1) out.insert(out.begin(), 1);
  if (out.back() != count) out.push_back(count);
  return out;
}

std::vector<Point> Points(FaultKind kind, const uint32_t counts[os::kFaultOpCount],
                          const std::vector<uint64_t>& sizes, uint32_t most, std::mt19937& rng) {
  std::vector<Point> out;
  auto each = [&](FaultOp op) {
    for (uint32_t n : Sample(counts[static_cast<int>(op)], most, rng)) {
      Point p;
      p.op = op;
      p.n = n;
      out.push_back(p);
    }
  };
  switch (kind) {
    case FaultKind::kIoError:
      // I/O errors are tried at every kind, reads included; disk full uses writes only; power loss
      // uses every kind but reads, plus one after-return point.
      for (int i = 0; i < os::kFaultOpCount; ++i) each(static_cast<FaultOp>(i));
      break;
    case FaultKind::kDiskFull:
      each(FaultOp::kWrite);
      break;
    case FaultKind::kPowerLoss: {
      for (FaultOp op : {FaultOp::kWrite, FaultOp::kFlush, FaultOp::kRename, FaultOp::kTruncate})
        each(op);
      Point last;
      last.after_return = true;
      out.push_back(last);
      break;
    }
    case FaultKind::kFileSizeLimit: {
      // Limits at and beside every file's size before and after the
      // operation, at the headers' ends, and spread over the whole range.
      std::set<uint64_t> limits = {0, 1, 10, 31, 32, 33};
      uint64_t top = 0;
      for (uint64_t s : sizes) {
        top = std::max(top, s);
        // The s > 0 guard keeps s - 1 from wrapping around for an empty file, which then adds no
        // limits.
        for (uint64_t d : {s - 1, s, s + 1}) {
          if (s > 0) limits.insert(d);
        }
      }
      // For example, top 800 with most 8 adds 100, 200, ..., 700.
      for (uint32_t i = 1; i < most; ++i) limits.insert(top * i / most);
      std::vector<uint64_t> all(limits.begin(), limits.end());
      std::shuffle(all.begin(), all.end(), rng);
      // Shuffling, then truncating keeps a seeded random subset of at most most + most / 2 limits
      // (12 for 8), sorted back so runs go in ascending order.
      all.resize(std::min<size_t>(all.size(), most + most / 2));
      std::sort(all.begin(), all.end());
      for (uint64_t l : all) {
        // A limit above the largest file size can refuse no write, so it is dropped; because this
        // happens after truncation, fewer points may remain.
        if (l > top) continue;
        Point p;
        p.limit = l;
        out.push_back(p);
      }
      break;
    }
  }
  return out;
}

std::string Outcome(const nx::testing::ChildResult& c) {
  if (c.timed_out) return "hung (killed after " + std::to_string(kChildTimeoutMs) + " ms)";
  if (c.signaled) return "died of signal " + std::to_string(c.signal);
  return "exited with " + std::to_string(c.exit_code);
}

}  // namespace

const char* FaultKindName(FaultKind kind) {
  switch (kind) {
    case FaultKind::kIoError:
      return "io error";
    case FaultKind::kDiskFull:
      return "disk full";
    case FaultKind::kPowerLoss:
      return "power loss";
    case FaultKind::kFileSizeLimit:
      return "size limit";
  }
  return "?";
}

int StartRunContext(const std::string& dir) {
  // Static because the record keeps c_str pointers into these strings; each call overwrites them,
  // so a process holds one run context at a time.
  static std::string net, tmp;
  net = dir + "/net";
  tmp = dir + "/tmp";
  fs::create_directories(net);
  fs::create_directories(tmp);
  TNxInitRec rec;
  std::memset(&rec, 0, sizeof rec);
  rec.TablesCnt = 10;
  rec.NxHandles = 40;
  rec.LockTout = 1;
  rec.PollDelay = 1;
  rec.TransTout = 600;
  rec.TransMode = 1 | 4;  // transactions, every write of the transaction file flushed
  rec.TmpPath = tmp.c_str();
  rec.NetPath = net.c_str();
  rec.TrtPath = net.c_str();
  rec.NetName = "CAMPAIGN";
  rec.MainHeapSize = 4 << 20;
  return NXINIT(&rec, sizeof rec);
}

CampaignResult RunCampaign(const Operation& op, FaultKind kind, const std::string& pristine,
                           const std::string& work, uint32_t seed, uint32_t max_points) {
  CampaignResult result;
  const std::string prefix = op.name + ", " + FaultKindName(kind) + ", ";
  std::mt19937 rng(seed);

  // The dry run: counts, the sizes the files reach, and the image after.
  const std::string dry = work + "/dry";
  CopyTables(pristine, dry);
  // Sizes before the dry run; those after it are appended once it passes, so limits surround both.
  std::vector<uint64_t> sizes = FileSizes(dry);
  auto child = nx::testing::RunInChild([&] { return CountChild(op, dry); }, kChildTimeoutMs);
  uint32_t counts[os::kFaultOpCount] = {};
  int dry_rc = -1;
  // A missing or short rc file leaves dry_rc at -1 and the counts at zero, which is reported
  // below.
  std::istringstream(ReadText(dry + "/campaign.rc")) >> dry_rc >> counts[0] >> counts[1] >>
      counts[2] >> counts[3] >> counts[4];
  if (!child.exited || child.exit_code != 0 || dry_rc < 0) {
    result.findings.push_back(prefix + "dry run " + Outcome(child) + ", operation gives " +
                              std::to_string(dry_rc));
    return result;
  }
  child = nx::testing::RunInChild([&] { return CheckChild(op, dry); }, kChildTimeoutMs);
  std::string check = ReadText(dry + "/campaign.check");
  const bool same = op.before == op.after;
  // A fault-free run must leave the image after; when the two images are equal, the check reports
  // "before" instead.
  if (check != "after\n" && !(same && check == "before\n")) {
    result.findings.push_back(prefix + "dry run: " + Outcome(child) + ", " + check);
    return result;
  }
  for (uint64_t s : FileSizes(dry)) sizes.push_back(s);
  // Removed only when the dry run passed; an early return leaves it in place.
  nx::testing::RemoveTree(dry);

  const std::vector<Point> points = Points(kind, counts, sizes, max_points, rng);
  for (size_t i = 0; i < points.size(); ++i) {
    const Point& p = points[i];
    const std::string at = prefix + p.Name(kind) + ": ";
    const std::string dir = work + "/run" + std::to_string(i);
    CopyTables(pristine, dir);
    ++result.runs;
    const size_t found_before = result.findings.size();
    child = nx::testing::RunInChild([&] { return RunChild(op, kind, p, dir); }, kChildTimeoutMs);
    // Only a power-loss point at an operation may end with kPowerLost; any other exit besides 0 is
    // a finding.
    const bool interrupted = child.exited && child.exit_code == kPowerLost && !p.after_return &&
                             kind == FaultKind::kPowerLoss;
    if (!interrupted && !(child.exited && child.exit_code == 0)) {
      result.findings.push_back(at + "the operation's process " + Outcome(child));
    }
    int rc = 0;
    bool returned = false;
    // An interrupted run wrote no campaign.rc, so returned stays false and no promise about its
    // code is checked.
    if (!interrupted) {
      std::istringstream in(ReadText(dir + "/campaign.rc"));
      returned = static_cast<bool>(in >> rc);
    }
    if (interrupted) ++result.interrupted;
    if (returned && rc < 0) ++result.failed;

    auto checker = nx::testing::RunInChild([&] { return CheckChild(op, dir); }, kChildTimeoutMs);
    check = ReadText(dir + "/campaign.check");
    // Empty check text means the checker ended before writing its file.
    if (!checker.exited || checker.exit_code != 0 || check.empty()) {
      result.findings.push_back(at + "the check's process " + Outcome(checker));
    } else {
      std::istringstream lines(check);
      std::string state, line;
      std::getline(lines, state);
      while (std::getline(lines, line)) result.findings.push_back(at + line);
      if (state == "before") ++result.ended_before;
      if (std::getenv("NX_CAMPAIGN_VERBOSE") != nullptr) {
        std::printf("%s%s, gave %d\n", at.c_str(), state.c_str(), returned ? rc : 0);
      }
      const bool must_be_after =
          returned && rc >= 0 && (kind != FaultKind::kPowerLoss || op.durable);
      // Skipped when the images are equal, since before and after cannot then be told apart.
      if (returned && rc < 0 && op.failure_leaves_before && state == "after" && !same) {
        result.findings.push_back(at + "the operation gave " + std::to_string(rc) +
                                  " but its change stands");
      }
      if (must_be_after && state == "before" && !same) {
        result.findings.push_back(at + "the operation gave " + std::to_string(rc) +
                                  " but its change is gone");
      }
    }
    // A run directory is kept only when this run added findings and NX_KEEP_TEST_DIRS is set.
    if (result.findings.size() == found_before || std::getenv("NX_KEEP_TEST_DIRS") == nullptr) {
      nx::testing::RemoveTree(dir);
    }
  }
  return result;
}

}  // namespace nx::campaign
