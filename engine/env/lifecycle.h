#pragma once
// Creating and destroying the calling thread's context (NXINIT, NXSHUT).
//
// StartContext, in this order:
//   1. not globally started: -34;
//   2. the thread already has a context: 0, nothing changes;
//   3. a free slot (-83 when all 128 are used), the context (-2), the main and
//      system heaps (-2);
//   4. the callbacks; the limits; the names (network name, temporary files,
//      net files, transaction log directory; engine/env/config.h);
//   5. TablesCnt must lie in 1..96 (-65), NxHandles be at least 10 (-60);
//   6. the open-file table; the start date and time;
//   7. the context number: the first number 1..128 whose machine-wide claim
//      can be taken in the net files directory and, when it differs, in the
//      temporary files directory (-83 when none can); then the leftover
//      temporary files of that number are deleted (their owner is dead, as
//      its claim was free);
//   8. the table slots and handle map; the transaction system (when
//      TransMode bit 0, a transaction log path and a network name are set;
//      on failure bit 0 is cleared and its code ends NXINIT);
//   9. the context counts as live: 0.
// Every failure after step 3 is reported through the completion-code callback
// (when one is set by then), releases everything built and frees the slot,
// so the thread is left without a context and may call NXINIT again.
//
// ShutContext: stops the context's parts (transactions, tables, coders),
// frees the table slots, closes every file still open, deletes the context's
// temporary files, removes the network-name subdirectories when empty and no
// other context of the process uses them, gives up the number's claims, frees
// the heaps and the slot. Its result is the code of the last failing step, 0
// when none failed; failures are reported as they happen.

#include <functional>

#include "engine/base/status.h"
#include "engine/env/config.h"
#include "engine/env/context.h"

namespace nx {

Status StartContext(const InitRecord& record);

// The first step of ShutContext: shuts down and destroys the context's parts
// (transactions, tables, coders, in that order). Gives the last failure.
Status ShutParts(Context& cx);

// |before_free| runs just before the context is destroyed (the export layer
// gives back its entry step there).
Status ShutContext(Context& cx, const std::function<void()>& before_free);

// Where the transaction system starts for a new context (TransMode bit 0 with
// a transaction log path and a network name). Defined by the transaction
// layer; until it exists, nothing to start.
Status StartTransactionSystem(Context& cx);

}  // namespace nx
