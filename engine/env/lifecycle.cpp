#include "engine/env/lifecycle.h"

#include <algorithm>
#include <utility>

#include "engine/env/context_table.h"
#include "engine/env/io_failure.h"
#include "engine/io/file_table.h"
#include "engine/io/spill.h"
#include "engine/io/temp_files.h"
#include "engine/os/claims.h"
#include "engine/os/clock.h"
#include "engine/os/environment.h"
#include "engine/os/file.h"
#include "engine/os/ini_file.h"
#include "engine/os/locks.h"
#include "engine/os/path.h"
#include "engine/os/sys_error.h"

namespace nx {
namespace {

// Releases what StartContext built (files, temporary files, claims, heaps)
// and frees the slot.
void Abandon(Context* cx) {
  cx->files().CloseAll();
  if (!cx->claims().empty()) io::DeleteContextTempFiles(*cx);
  cx->set_spill_store(nullptr);
  cx->claims().clear();
  DestroyContext(cx, /*live=*/false);
}

Status CreateHeaps(Context& cx, const InitRecord& record) {
  NX_ASSIGN_OR_RETURN(uint64_t main_size,
                      MainHeapSize(record.main_heap_size, FreePhysicalMemory()));
  NX_ASSIGN_OR_RETURN(std::unique_ptr<Heap> main, Heap::Create(main_size));
  NX_ASSIGN_OR_RETURN(std::unique_ptr<Heap> system,
                      Heap::Create(SystemHeapSize(record.system_heap_size)));
  cx.set_heaps(std::move(main), std::move(system));
  return Status::Ok();
}

Status ResolveNames(Context& cx, const InitRecord& record, const os::IniFile& ini,
                    std::string* net_base, std::string* tmp_base) {
  NX_ASSIGN_OR_RETURN(std::string net_name,
                      KeepNetName(ResolveName(NameKind::kNetName, record, ini)));
  NX_ASSIGN_OR_RETURN(Directory tmp, NormalizeDirectory(cx, NameKind::kTmpDir,
                                                        ResolveName(NameKind::kTmpDir, record, ini),
                                                        net_name));
  NX_ASSIGN_OR_RETURN(Directory net, NormalizeDirectory(cx, NameKind::kNetDir,
                                                        ResolveName(NameKind::kNetDir, record, ini),
                                                        net_name));
  NX_ASSIGN_OR_RETURN(Directory trt, NormalizeDirectory(cx, NameKind::kTrtDir,
                                                        ResolveName(NameKind::kTrtDir, record, ini),
                                                        net_name));
  *net_base = net.base;
  *tmp_base = tmp.base;
  cx.set_names(std::move(net_name), std::move(tmp.final), std::move(net.final),
               trt.final + std::string(kTrtFileName));
  return Status::Ok();
}

Status CheckLimits(const Limits& limits) {
  if (limits.tables_cnt < 1 || limits.tables_cnt > 96) return Status(Code::kTooManyTables);
  if (limits.nx_handles < 10) return Status(Code::kTooFewEngineHandles);
  return Status::Ok();
}

// Network-name subdirectories. Every context of one network name on the
// machine uses the same subdirectory of the net files (and temporary files)
// directory, and NXSHUT removes it when it is empty. So that a starting
// context never loses the subdirectory it makes or finds to another
// context's NXSHUT, each context holds, for its whole life, a shared lock on
// one byte of the lock file "nxnames.lck" of the directory above (the byte
// chosen by the name), taken before the subdirectory is looked for or made;
// NXSHUT removes the subdirectory only when it can turn its own lock into an
// exclusive one: then no other live context of that name, in any process or
// thread, holds it. Two names that share a byte only keep each other's
// subdirectories; no subdirectory in use is ever removed. The lock file, like
// the claim files, is never deleted.
constexpr char kNameLockFile[] = "nxnames.lck";
constexpr uint64_t kNameLockBytes = uint64_t{1} << 20;
constexpr int kNameLockTries = 5000;  // an exclusive holder only removes a directory

uint64_t NameLockByte(const std::string& name) {
  uint64_t h = 1469598103934665603ull;  // FNV-1a over the lower-case name
  for (char c : name) {
    h ^= static_cast<uint8_t>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    h *= 1099511628211ull;
  }
  return h % kNameLockBytes;
}

std::string NameLockPath(const std::string& base) {
  return (base == "/" ? base : base + "/") + kNameLockFile;
}

// Takes the shared name lock of |name| in directory |base| (kept in the context).
Status TakeNameLock(Context& cx, const std::string& base, const std::string& name) {
  const std::string path = NameLockPath(base);
  const int op_lock = static_cast<int>(os::IoOp::kLock);
  os::OsResult<os::File> file = os::File::Open(path, os::Access::kReadWrite);
  if (!file.ok()) file = os::File::Create(path, os::CreateMode::kExclusive);
  if (!file.ok() && file.sys_code() == os::kSysFileExists)
    file = os::File::Open(path, os::Access::kReadWrite);  // made by another at once
  if (!file.ok()) return RecordIoFailure(&cx, file.sys_code(), static_cast<int>(os::IoOp::kOpen), path);
  for (int tries = 1;; ++tries) {
    os::OsStatus locked = os::LockRange(*file, NameLockByte(name), 1, os::LockMode::kShared);
    if (locked.ok()) break;
    if (locked.sys_code() != os::kSysLockViolation) return RecordIoFailure(&cx, locked.sys_code(), op_lock, path);
    if (tries >= kNameLockTries) return RecordIoFailure(&cx, os::kSysBusy, op_lock, path);
    os::SleepMs(1);
  }
  cx.name_guards().push_back(std::move(*file));
  return Status::Ok();
}

// Before the directories are resolved (and the subdirectories made): the name
// locks in the net files and temporary files directories.
Status GuardNetNameSubdirectories(Context& cx, const InitRecord& record, const os::IniFile& ini) {
  NX_ASSIGN_OR_RETURN(std::string name, KeepNetName(ResolveName(NameKind::kNetName, record, ini)));
  if (name.empty()) return Status::Ok();
  std::vector<std::string> bases;
  for (NameKind kind : {NameKind::kNetDir, NameKind::kTmpDir}) {
    NX_ASSIGN_OR_RETURN(Directory d, NormalizeDirectory(cx, kind, ResolveName(kind, record, ini), ""));
    if (d.base == "/" || std::find(bases.begin(), bases.end(), d.base) != bases.end()) continue;
    bases.push_back(d.base);
    NX_RETURN_IF_ERROR(TakeNameLock(cx, d.base, name));
  }
  return Status::Ok();
}

// Removes the network-name subdirectory |dir| (ending in "<name>/") when no
// other context uses it and it is empty; this context's lock for it ends.
void RemoveNetNameSubdirectory(Context& cx, const std::string& dir) {
  if (cx.net_name().empty() || dir.size() < 2 || dir == "/") return;
  const std::string path = dir.substr(0, dir.size() - 1);
  const std::string lock_path = NameLockPath(path.substr(0, std::max<size_t>(path.rfind('/'), 1)));
  for (os::File& file : cx.name_guards()) {
    if (!file.is_open() || !os::EqualsIgnoreCase(file.path(), lock_path)) continue;
    if (!DirectoryInUseByOthers(&cx, dir) &&
        os::LockRange(file, NameLockByte(cx.net_name()), 1, os::LockMode::kExclusive).ok()) {
      os::RemoveDirectory(path).IgnoreError();  // a directory that is not empty stays
    }
    file.Close().IgnoreError();  // the lock ends with it
    return;
  }
}

// Claims the first number free in every one of |dirs|.
Status ClaimNumber(Context& cx, const std::vector<std::string>& dirs) {
  for (int n = os::kFirstContextNumber; n <= os::kLastContextNumber; ++n) {
    std::vector<os::ContextClaim> held;
    bool all = true;
    for (const std::string& dir : dirs) {
      os::OsResult<os::ContextClaim> claim = os::ClaimContextNumber(dir, n);
      if (claim.ok()) {
        held.push_back(std::move(*claim));
        continue;
      }
      if (claim.sys_code() != os::kSysLockViolation) {
        return RecordIoFailure(&cx, claim.sys_code(), static_cast<int>(os::IoOp::kCreate),
                               dir + "/" + os::ClaimFileName(n));
      }
      all = false;
      break;
    }
    if (all) {
      cx.set_number(n);
      cx.claims() = std::move(held);
      return Status::Ok();
    }
  }
  return Status(Code::kTooManyInstances);
}

// Steps after the slot is taken; a failure leaves the caller to abandon |cx|.
Status Build(Context& cx, const InitRecord& record) {
  cx.callbacks().Set(record.callbacks);

  os::IniFile ini = os::IniFile::Load();
  cx.set_ini_path(ini.path());
  cx.limits() = ResolveLimits(record, ini);

  std::string net_base, tmp_base;
  NX_RETURN_IF_ERROR(GuardNetNameSubdirectories(cx, record, ini));
  NX_RETURN_IF_ERROR(ResolveNames(cx, record, ini, &net_base, &tmp_base));
  NX_RETURN_IF_ERROR(CheckLimits(cx.limits()));

  cx.set_files(io::FileTable(cx.limits().nx_handles));
  os::SystemTime now = os::NowUtc();
  cx.set_start(os::PackFatDate(now), os::PackFatTime(now));

  std::vector<std::string> claim_dirs{net_base};
  if (tmp_base != net_base) claim_dirs.push_back(tmp_base);
  NX_RETURN_IF_ERROR(ClaimNumber(cx, claim_dirs));
  io::DeleteContextTempFiles(cx);

  cx.table_slots().assign(cx.limits().tables_cnt, nullptr);
  cx.handle_map().fill(255);
  cx.set_spill_store(io::MakeContextSpillStore(cx));
  cx.main_heap().set_dump_directory(cx.tmp_dir());
  cx.system_heap().set_dump_directory(cx.tmp_dir());

  bool transactions = (cx.limits().trans_mode & 1) != 0 && !cx.trt_path().empty() &&
                      !cx.net_name().empty();
  if (transactions) {
    Status s = StartTransactionSystem(cx);
    if (!s.ok()) {
      cx.limits().trans_mode = static_cast<uint16_t>(cx.limits().trans_mode & ~1u);
      return s;
    }
  }
  return Status::Ok();
}

}  // namespace

Status StartContext(const InitRecord& record) {
  if (!IsGloballyInitialized()) return Status(Code::kNotInitialized);
  if (CurrentContext() != nullptr) return Status::Ok();

  NX_ASSIGN_OR_RETURN(Context * cx, CreateContextInSlot(os::CurrentThreadId()));
  Status s = CreateHeaps(*cx, record);
  if (!s.ok()) {
    DestroyContext(cx, /*live=*/false);
    return s;
  }
  // While it is being built the context counts as busy, so a callback that
  // calls NXSHUT cannot destroy it under NXINIT's feet.
  cx->call_depth() = 1;
  try {
    s = Build(*cx, record);
  } catch (const std::bad_alloc&) {
    s = Status(Code::kNoMemory);
  } catch (...) {
    s = Status(Code::kUnknown);  // the context must not stay half-built
  }
  if (!s.ok()) {
    ReportFailure(*cx, s);
    Abandon(cx);
    return s;
  }
  cx->call_depth() = 0;
  CountLiveContext();
  return Status::Ok();
}

Status ShutParts(Context& cx) {
  Status result;
  for (PartId id : {PartId::kTransactions, PartId::kTables, PartId::kCoders}) {
    std::unique_ptr<ContextPart> part = cx.take_part(id);
    if (!part) continue;
    Status s;
    try {
      s = part->Shutdown(cx);
    } catch (const std::bad_alloc&) {
      s = Status(Code::kNoMemory);
    } catch (...) {
      s = Status(Code::kUnknown);  // teardown goes on: the context must end
    }
    if (!s.ok()) {
      ReportFailure(cx, s);
      result = s;
    }
  }
  return result;
}

Status ShutContext(Context& cx, const std::function<void()>& before_free) {
  Status result = ShutParts(cx);
  cx.table_slots().clear();
  cx.set_spill_store(nullptr);
  cx.files().CloseAll();
  io::DeleteContextTempFiles(cx);
  RemoveNetNameSubdirectory(cx, cx.net_dir());
  if (cx.tmp_dir() != cx.net_dir()) RemoveNetNameSubdirectory(cx, cx.tmp_dir());
  cx.name_guards().clear();
  cx.claims().clear();
  if (before_free) before_free();
  DestroyContext(&cx, /*live=*/true);
  return result;
}

}  // namespace nx
