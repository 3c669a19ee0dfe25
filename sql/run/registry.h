#pragma once
// The process-wide list of SQL contexts, one per thread.
//
// A thread finds its own context without locking; the list itself (used to
// add and remove contexts and to reach another thread's context for a break
// request) is guarded by one mutex, so a context is never destroyed while
// another thread raises its break flag.

#include <memory>

#include "sql/run/context.h"

namespace nx::sql {

// The calling thread's context, or nullptr.
SqlContext* CurrentContext();
// Makes `cx` the calling thread's context. REQUIRES: the thread has none.
void InstallContext(std::unique_ptr<SqlContext> cx);
// Removes and gives the calling thread's context (nullptr when none).
std::unique_ptr<SqlContext> RemoveContext();
// Raises the break flag of the context at `address` (as SQLQCONTEXTPTR gives
// it) from any thread; false when no live context has that address.
bool RequestBreakFor(const void* address);

}  // namespace nx::sql
