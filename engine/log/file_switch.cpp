/*
 * Keeps a multi-file change of one table atomic: a plan names fresh files to rename over targets
 * (optionally backing the target up), byte patches to write into files, and lengths to cut files
 * back to. The order is Begin, which clears leftovers and writes the plan as an intent file, then
 * Commit, which writes it again as a journal, then Complete, which renames, patches and deletes
 * both plan files; Abandon undoes instead. RecoverFileSwitch, run at open, rolls forward when a
 * journal stands and otherwise rolls back by the intent. Plans travel as the line-based text of
 * Encode and Parse.
 */
#include "engine/log/file_switch.h"

#include <cstdio>
#include <optional>
#include <sstream>

#include "engine/env/io_failure.h"
#include "engine/io/files.h"
#include "engine/os/file.h"
#include "engine/os/path.h"

namespace nx::log {

namespace {

// Must be the first line of every plan file, or Parse rejects it.
constexpr std::string_view kMagic = "NXSWITCH 1";
// A leftover temporary of either plan file alone still makes FileSwitchPending true, and recovery
// deletes such temporaries.
constexpr const char* kTempSuffix = ".~nw";  // ReplaceFileContents' temporary name

// An extension is a dot plus one to four characters with no whitespace, control byte, DEL, slash,
// backslash, dot or colon, so it names one file beside the table and splits cleanly in Encode's
// space-separated lines; ".ndt" passes, ".a/b" and ". x" fail.
bool ValidExt(std::string_view e) {
  if (e.size() < 2 || e.size() > 5 || e[0] != '.') return false;
  for (char c : e.substr(1)) {
    auto u = static_cast<unsigned char>(c);
    if (u <= ' ' || u == 0x7F || c == '/' || c == '\\' || c == '.' || c == ':') return false;
  }
  return true;
}

// An empty backup means none; a patch holds 1 to 4096 bytes.
bool ValidPlan(const SwitchPlan& p) {
  for (const SwitchedFile& f : p.files)
    if (!ValidExt(f.fresh) || !ValidExt(f.target) || (!f.backup.empty() && !ValidExt(f.backup)))
      return false;
  for (const FilePatch& q : p.patches)
    if (!ValidExt(q.target) || q.bytes.empty() || q.bytes.size() > 4096) return false;
  for (const FileCut& c : p.cuts)
    if (!ValidExt(c.target)) return false;
  return true;
}

// 'B' gives 11; anything else gives -1, which Parse treats as damage.
int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Only a regular file counts; a failed lookup or a directory reads as absent.
bool Exists(const std::string& path) {
  auto kind = os::GetPathKind(path);
  return kind.ok() && *kind == os::PathKind::kFile;
}

Status DeleteIfExists(Context& cx, const std::string& path) {
  if (!Exists(path)) return Status::Ok();
  return io::DeleteFile(cx, path);
}

// Makes the renames and deletions before it durable before the next step relies on them.
Status SyncDir(Context& cx, const table::TableName& n) {
  os::OsStatus s = os::SyncDirectory(n.dir);
  if (!s.ok()) return RecordIoFailure(&cx, s.sys_code(), static_cast<int>(os::IoOp::kWrite), n.dir);
  return Status::Ok();
}

// Directory, base and extension are joined as they stand, with no separator added.
std::string PathOf(const table::TableName& n, std::string_view ext) {
  return n.dir + n.base + std::string(ext);
}

Status WritePlanFile(Context& cx, const std::string& path, const SwitchPlan& plan) {
  std::string text = plan.Encode();
  os::OsStatus s = os::ReplaceFileContents(
      path, std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(text.data()), text.size()));
  if (!s.ok()) return RecordIoFailure(&cx, s.sys_code(), static_cast<int>(os::IoOp::kWrite), path);
  return Status::Ok();
}

// kNothing: no such file; the plan otherwise (a damaged one: kDataFileCorrupted).
StatusOr<std::optional<SwitchPlan>> ReadPlanFile(Context& cx, const std::string& path) {
  // An absent file is an empty optional, not an error; a parse failure comes back as
  // kDataFileCorrupted.
  if (!Exists(path)) return std::optional<SwitchPlan>();
  auto bytes = os::ReadWholeFile(path);
  if (!bytes.ok())
    return RecordIoFailure(&cx, bytes.status().sys_code(), static_cast<int>(os::IoOp::kRead), path);
  NX_ASSIGN_OR_RETURN(SwitchPlan p,
                      SwitchPlan::Parse(std::string_view(
                          reinterpret_cast<const char*>(bytes->data()), bytes->size())));
  return std::optional<SwitchPlan>(std::move(p));
}

// Write, sync and close run in turn and stop at the first failure, which is recorded as a write
// failure.
Status WritePatch(Context& cx, const std::string& path, const FilePatch& p) {
  auto f = os::File::Open(path, os::Access::kReadWrite);
  os::OsStatus s = f.ok() ? f->WriteAt(p.offset, p.bytes) : f.status();
  if (s.ok()) s = f->Sync();
  if (s.ok()) s = f->Close();
  if (!s.ok()) return RecordIoFailure(&cx, s.sys_code(), static_cast<int>(os::IoOp::kWrite), path);
  return Status::Ok();
}

// Every step can be repeated: a new file already moved is no longer there.
Status RollForward(Context& cx, const table::TableName& n, const SwitchPlan& plan) {
  for (const SwitchedFile& f : plan.files) {
    std::string fresh = PathOf(n, f.fresh), target = PathOf(n, f.target);
    // Skipping an absent fresh file lets a rerun after a crash pass over renames already done.
    if (!Exists(fresh)) continue;
    if (!f.backup.empty() && Exists(target))
      NX_RETURN_IF_ERROR(io::RenameFile(cx, target, PathOf(n, f.backup)));
    // The fresh file is renamed only after the old target has gone to its backup.
    NX_RETURN_IF_ERROR(io::RenameFile(cx, fresh, target));
  }
  NX_RETURN_IF_ERROR(SyncDir(cx, n));
  // Patches follow the synced renames; writing the same bytes at the same offset again leaves the
  // same result.
  for (const FilePatch& p : plan.patches) NX_RETURN_IF_ERROR(WritePatch(cx, PathOf(n, p.target), p));
  // The plan files go only after every rename and patch, so a crash before this still leaves the
  // journal for recovery to repeat the work.
  NX_RETURN_IF_ERROR(DeleteIfExists(cx, PathOf(n, kSwitchIntentExt)));
  NX_RETURN_IF_ERROR(DeleteIfExists(cx, PathOf(n, kSwitchJournalExt)));
  return SyncDir(cx, n);
}

// Cuts |path| back to |length| when it is longer (synced).
Status CutBack(Context& cx, const std::string& path, uint64_t length) {
  if (!Exists(path)) return Status::Ok();
  auto f = os::File::Open(path, os::Access::kReadWrite);
  os::OsStatus s = f.status();
  if (s.ok()) {
    auto size = f->Size();
    s = size.status();
    if (s.ok() && *size > length) {
      s = f->Truncate(length);
      if (s.ok()) s = f->Sync();
    }
    // Close runs whenever the open succeeded; its error counts only when the earlier steps
    // succeeded.
    os::OsStatus c = f->Close();
    if (s.ok()) s = c;
  }
  if (!s.ok()) return RecordIoFailure(&cx, s.sys_code(), static_cast<int>(os::IoOp::kWrite), path);
  return Status::Ok();
}

// Deleting fresh files and cutting targets back to their recorded lengths undoes the switch; the
// intent goes last, so a crash midway leaves it to retry.
Status RollBack(Context& cx, const table::TableName& n, const SwitchPlan& plan) {
  for (const SwitchedFile& f : plan.files) NX_RETURN_IF_ERROR(DeleteIfExists(cx, PathOf(n, f.fresh)));
  for (const FileCut& c : plan.cuts) NX_RETURN_IF_ERROR(CutBack(cx, PathOf(n, c.target), c.length));
  NX_RETURN_IF_ERROR(DeleteIfExists(cx, PathOf(n, kSwitchJournalExt) + kTempSuffix));
  return DeleteIfExists(cx, PathOf(n, kSwitchIntentExt));
}

}  // namespace

// Bytes {0x0a, 0xff} at offset 18 of ".nxb" encode as "P .nxb 18 0aff"; a missing backup is
// written as "-".
std::string SwitchPlan::Encode() const {
  std::string out(kMagic);
  out += '\n';
  for (const SwitchedFile& f : files)
    out += "F " + f.fresh + " " + f.target + " " + (f.backup.empty() ? "-" : f.backup) + "\n";
  for (const FilePatch& p : patches) {
    out += "P " + p.target + " " + std::to_string(p.offset) + " ";
    char hex[3];
    for (uint8_t b : p.bytes) {
      std::snprintf(hex, sizeof hex, "%02x", b);
      out += hex;
    }
    out += "\n";
  }
  for (const FileCut& c : cuts) out += "C " + c.target + " " + std::to_string(c.length) + "\n";
  out += "END\n";
  return out;
}

// A line with extra words, an unknown kind, anything after END or no END at all makes the plan
// damaged, so a truncated file is never taken as a whole plan.
StatusOr<SwitchPlan> SwitchPlan::Parse(std::string_view text) {
  const Status bad(Code::kDataFileCorrupted, "file switch journal");
  std::istringstream in{std::string(text)};
  std::string line;
  if (!std::getline(in, line) || line != kMagic) return bad;
  SwitchPlan p;
  bool ended = false;
  while (std::getline(in, line)) {
    if (ended) return bad;
    std::istringstream words(line);
    std::string kind;
    words >> kind;
    if (kind == "END") {
      ended = true;
    } else if (kind == "F") {
      SwitchedFile f;
      if (!(words >> f.fresh >> f.target >> f.backup)) return bad;
      if (f.backup == "-") f.backup.clear();
      p.files.push_back(std::move(f));
    } else if (kind == "P") {
      FilePatch q;
      std::string hex;
      if (!(words >> q.target >> q.offset >> hex) || hex.size() % 2 != 0) return bad;
      for (size_t i = 0; i < hex.size(); i += 2) {
        int hi = HexDigit(hex[i]), lo = HexDigit(hex[i + 1]);
        if (hi < 0 || lo < 0) return bad;
        q.bytes.push_back(static_cast<uint8_t>(hi * 16 + lo));
      }
      p.patches.push_back(std::move(q));
    } else if (kind == "C") {
      FileCut c;
      if (!(words >> c.target >> c.length)) return bad;
      p.cuts.push_back(std::move(c));
    } else {
      return bad;
    }
    std::string extra;
    if (words >> extra) return bad;
  }
  if (!ended || !ValidPlan(p)) return bad;
  return p;
}

FileSwitch::FileSwitch(Context& cx, table::TableName name, SwitchPlan plan)
    : cx_(cx), name_(std::move(name)), plan_(std::move(plan)) {}

// Rolling back first clears fresh files and appended bytes left by an earlier switch over the same
// plan before the new intent is written.
Status FileSwitch::Begin() {
  if (!ValidPlan(plan_)) return Status(Code::kInvalidOperand, "file switch plan");
  NX_RETURN_IF_ERROR(RollBack(cx_, name_, plan_));
  return WritePlanFile(cx_, PathOf(kSwitchIntentExt), plan_);
}

Status FileSwitch::Commit() {
  // The journal is the commit point: once it stands, recovery rolls forward.
  Status s = WritePlanFile(cx_, PathOf(kSwitchJournalExt), plan_);
  if (s.ok()) return s;
  // The journal may stand although its write failed (a sync after its
  // rename). It goes first: a journal left beside new files already
  // deleted would have the next open patch the old files into a table that
  // does not fit together. When it cannot go, the switch stays as it is and
  // the next open completes it. The commit's failure is the result.
  if (DeleteIfExists(cx_, PathOf(kSwitchJournalExt)).ok())
    RollBack(cx_, name_, plan_).IgnoreError();
  return s;
}

Status FileSwitch::Complete() { return RollForward(cx_, name_, plan_); }

Status FileSwitch::Abandon() { return RollBack(cx_, name_, plan_); }

bool FileSwitchPending(const table::TableName& name) {
  for (const char* ext : {kSwitchJournalExt, kSwitchIntentExt}) {
    std::string path = PathOf(name, ext);
    if (Exists(path) || Exists(path + kTempSuffix)) return true;
  }
  return false;
}

// A journal outranks the intent; a damaged journal fails recovery instead of being guessed at.
StatusOr<SwitchRecovery> RecoverFileSwitch(Context& cx, const table::TableName& name) {
  NX_ASSIGN_OR_RETURN(auto journal, ReadPlanFile(cx, PathOf(name, kSwitchJournalExt)));
  if (journal.has_value()) {
    NX_RETURN_IF_ERROR(RollForward(cx, name, *journal));
    return SwitchRecovery::kCompleted;
  }
  // A journal temporary without a journal never committed and is dropped.
  NX_RETURN_IF_ERROR(DeleteIfExists(cx, PathOf(name, kSwitchJournalExt) + kTempSuffix));
  std::string intent_path = PathOf(name, kSwitchIntentExt);
  auto intent = ReadPlanFile(cx, intent_path);
  // Read errors other than damage are returned without touching any file.
  if (!intent.ok() && intent.code() != Code::kDataFileCorrupted) return intent.status();
  NX_RETURN_IF_ERROR(DeleteIfExists(cx, intent_path + kTempSuffix));
  if (!intent.ok() || !intent->has_value()) {
    // No intent (or a damaged one, which can only name files of a switch that
    // never committed): nothing of a switch to undo.
    NX_RETURN_IF_ERROR(DeleteIfExists(cx, intent_path));
    return SwitchRecovery::kNothing;
  }
  NX_RETURN_IF_ERROR(RollBack(cx, name, **intent));
  return SwitchRecovery::kRolledBack;
}

}  // namespace nx::log
