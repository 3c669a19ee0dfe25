#pragma once
// The process-wide state of the engine: the global start flag, the table of
// 128 context slots (context, owner thread id) with the count of live
// contexts, the console-interrupt switch, and the fallback record of the last
// I/O failure for threads without a context. All of it is guarded by one
// mutex, held only for single lookups and updates, never across a call into
// another part of the engine.
//
// The library's load hook starts it (GlobalInit); a failed start is
// remembered and NXINIT then gives -34. GlobalShut only marks the process as
// not started: the table itself lives as long as the process, so contexts
// still alive may finish their work and call NXSHUT safely.
//
// The console interrupt: while the switch (NXCTRLCTRL) is on, every outermost
// exported call ignores SIGINT. The ignore is reference-counted over the
// process: the first call in takes the previous disposition, the last call out
// restores it, so threads never restore each other's dispositions early.

#include <sys/types.h>

#include <cstdint>
#include <functional>

#include "engine/base/status.h"
#include "engine/env/context.h"

namespace nx {

inline constexpr int kContextSlots = 128;

// 0; -34 when the table cannot be set up. A second call does nothing and gives 0.
int GlobalInit(void* module);
void GlobalShut();
bool IsGloballyInitialized();

// The calling thread's context, or null. The pointer stays valid until the
// same thread shuts the context, so only the owner thread may keep it.
Context* CurrentContext();

// Takes the first free slot for a new context of thread |owner| and records
// it (the context must not be in the table yet). kTooManyInstances (-83) when
// all 128 are used; kNoMemory (-2) when the context cannot be allocated.
StatusOr<Context*> CreateContextInSlot(pid_t owner);
// Clears the context's slot and destroys the context; |live| tells whether
// it was counted as live (NXINIT completed), so the count goes down by one.
void DestroyContext(Context* cx, bool live);
// Adds one to the count of live contexts.
void CountLiveContext();
int LiveContextCount();

// Runs |fn| on the context of thread |tid| under the table mutex, so the
// context cannot be destroyed meanwhile (the heaps lock themselves). False
// when the thread has no context. |fn| must be short and call nothing that
// takes the table mutex.
bool WithContextOfThread(pid_t tid, const std::function<void(Context&)>& fn);

// Gives true when some context other than |self| has the directory |dir|
// among its net or temporary files directories.
bool DirectoryInUseByOthers(const Context* self, const std::string& dir);

// The console-interrupt switch: sets it, gives the previous value.
int32_t SetInterruptSwitch(int32_t value);

// The entry step of an export: the calling thread's context with its call
// depth raised (taking the interrupt ignore when the depth was 0 and the
// switch is on), or null when the thread has none.
Context* EnterExport();
// The exit step: lowers the depth; at 0 gives back the interrupt ignore.
void LeaveExport(Context& cx);

// The process-wide fallback record of the last I/O failure, written under
// the mutex.
void StoreFallbackIoFailure(const IoFailure& failure);
IoFailure FallbackIoFailure();

}  // namespace nx
