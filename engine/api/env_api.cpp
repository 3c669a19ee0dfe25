// Exports of the engine environment: global start, contexts, limits, the
// break flag and the console-interrupt switch.
#include <cstring>

#include "engine/api/api_guard.h"
#include "engine/env/config.h"
#include "engine/env/context_table.h"
#include "engine/env/lifecycle.h"
#include "engine/env/messages.h"
#include "nxcore.h"

namespace {

// A text field of the record: empty for null. At most one character more than
// any path may have is kept, which is enough to refuse an overlong one.
std::string RecordText(const char* p) {
  if (p == nullptr) return {};
  return std::string(p, strnlen(p, nx::kMaxGivenPath + 1));
}

// Zeroes |field| of |r| unless it lies wholly within the first |length| bytes:
// a pointer cut short by the stated length must never be followed or called.
template <typename T>
void KeepIfWhole(TNxInitRec& r, T TNxInitRec::*field, size_t length) {
  const auto* base = reinterpret_cast<const char*>(&r);
  const auto* at = reinterpret_cast<const char*>(&(r.*field));
  if (static_cast<size_t>(at - base) + sizeof(T) > length) r.*field = T{};
}

// The caller's record after the length rule: as many bytes as stated, at
// most the record's size; a field beyond the stated length (even in part)
// reads as zero.
nx::InitRecord ReadRecord(const TNxInitRec* record, uint16_t length) {
  TNxInitRec r;
  std::memset(&r, 0, sizeof r);
  size_t n = record == nullptr ? 0 : (length < sizeof r ? length : sizeof r);
  if (n > 0) std::memcpy(&r, record, n);
  KeepIfWhole(r, &TNxInitRec::TablesCnt, n);
  KeepIfWhole(r, &TNxInitRec::TaskHandles, n);
  KeepIfWhole(r, &TNxInitRec::NxHandles, n);
  KeepIfWhole(r, &TNxInitRec::LockTout, n);
  KeepIfWhole(r, &TNxInitRec::PollDelay, n);
  KeepIfWhole(r, &TNxInitRec::TransTout, n);
  KeepIfWhole(r, &TNxInitRec::TransMode, n);
  KeepIfWhole(r, &TNxInitRec::TmpPath, n);
  KeepIfWhole(r, &TNxInitRec::NetPath, n);
  KeepIfWhole(r, &TNxInitRec::NetName, n);
  KeepIfWhole(r, &TNxInitRec::TrtPath, n);
  KeepIfWhole(r, &TNxInitRec::Inf, n);
  KeepIfWhole(r, &TNxInitRec::Iom, n);
  KeepIfWhole(r, &TNxInitRec::Erm, n);
  KeepIfWhole(r, &TNxInitRec::Pis, n);
  KeepIfWhole(r, &TNxInitRec::Pip, n);
  KeepIfWhole(r, &TNxInitRec::Pid, n);
  KeepIfWhole(r, &TNxInitRec::Yld, n);
  KeepIfWhole(r, &TNxInitRec::MainHeapSize, n);
  KeepIfWhole(r, &TNxInitRec::SysHeapSize, n);
  nx::InitRecord out;
  out.tables_cnt = r.TablesCnt;
  out.task_handles = r.TaskHandles;
  out.nx_handles = r.NxHandles;
  out.lock_tout = r.LockTout;
  out.poll_delay = r.PollDelay;
  out.trans_tout = r.TransTout;
  out.trans_mode = r.TransMode;
  out.tmp_path = RecordText(r.TmpPath);
  out.net_path = RecordText(r.NetPath);
  out.net_name = RecordText(r.NetName);
  out.trt_path = RecordText(r.TrtPath);
  out.callbacks.info = r.Inf;
  out.callbacks.io_error = r.Iom;
  out.callbacks.error = r.Erm;
  out.callbacks.progress_start = r.Pis;
  out.callbacks.progress_step = r.Pip;
  out.callbacks.progress_done = r.Pid;
  out.callbacks.yield = r.Yld;
  out.main_heap_size = r.MainHeapSize;
  out.system_heap_size = r.SysHeapSize;
  return out;
}

char* CopyDirectory(char* buffer, size_t size, const std::string& (nx::Context::*dir)() const) {
  if (buffer == nullptr) return nullptr;
  char* result = nx::RunExportOr<char*>(nullptr, [&](nx::Context& cx) {
    return nx::CopyToBuffer((cx.*dir)(), buffer, size);
  });
  if (result == nullptr) buffer[0] = '\0';
  return result;
}

}  // namespace

extern "C" NXAPI int32_t NXGLOBALINIT(void* module) { return nx::GlobalInit(module); }

extern "C" NXAPI int32_t NXGLOBALSHUT(void) {
  nx::GlobalShut();
  return 0;
}

extern "C" NXAPI int32_t NXINIT(const TNxInitRec* record, uint16_t length) {
  try {
    return nx::StartContext(ReadRecord(record, length)).c_code();
  } catch (const std::bad_alloc&) {
    return static_cast<int32_t>(nx::Code::kNoMemory);
  } catch (...) {
    return static_cast<int32_t>(nx::kInternalFailure);
  }
}

extern "C" NXAPI int32_t NXSHUT(void) {
  nx::Context* cx = nx::EnterExport();
  if (cx == nullptr) return 0;
  if (cx->call_depth() > 1) {
    // From inside a callback of another call: that call still works in the context.
    nx::Status refused(nx::Code::kNotAllowed);
    nx::ReportFailure(*cx, refused);
    nx::LeaveExport(*cx);
    return refused.c_code();
  }
  try {
    return nx::ShutContext(*cx, [cx] { nx::LeaveExport(*cx); }).c_code();
  } catch (...) {
    return static_cast<int32_t>(nx::kInternalFailure);
  }
}

extern "C" NXAPI int32_t NXBREAK(void) {
  return nx::RunExportOr<int32_t>(0, [](nx::Context& cx) {
    cx.SetBreak();
    return 1;
  });
}

extern "C" NXAPI int32_t NXCTRLCTRL(int32_t value) { return nx::SetInterruptSwitch(value); }

extern "C" NXAPI int32_t NXSETLOCKTIMEOUT(uint16_t seconds) {
  return nx::RunExport([&](nx::Context& cx) {
    cx.limits().lock_tout = seconds == 0 ? 1 : seconds;
    return nx::Status::Ok();
  });
}

extern "C" NXAPI int32_t NXSETPOLLDELAY(uint16_t milliseconds) {
  return nx::RunExport([&](nx::Context& cx) {
    cx.limits().poll_delay = milliseconds;
    return nx::Status::Ok();
  });
}

extern "C" NXAPI int32_t NXSETTRANSTIMEOUT(uint16_t seconds) {
  return nx::RunExport([&](nx::Context& cx) {
    cx.limits().trans_tout = seconds == 0 ? 1 : seconds;
    return nx::Status::Ok();
  });
}

extern "C" NXAPI int32_t NXSTARTTIMEDATE(void) {
  return nx::RunExportOr<int32_t>(0, [](nx::Context& cx) {
    uint32_t packed = (static_cast<uint32_t>(cx.start_date()) << 16) | cx.start_time();
    return static_cast<int32_t>(packed);
  });
}

extern "C" NXAPI char* NXNETPATH(char* buffer) {
  return CopyDirectory(buffer, 141, &nx::Context::net_dir);
}

extern "C" NXAPI char* NXTMPPATH(char* buffer) {
  return CopyDirectory(buffer, 130, &nx::Context::tmp_dir);
}
