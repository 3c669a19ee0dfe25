#pragma once
// Transactions: the changes one context makes to a fixed set of tables stay
// all or vanish all, across processes that share the tables.
//
// Every record change is appended to its table's log, so a transaction needs
// no undo records: it remembers each table's log counters at its start (in
// its table entries of the transaction file NORVEX.TRT and in this context),
// marks the tables' log headers with its mark, and rolling back puts the
// counters back, which makes everything appended since invisible.
//
// Crash safety. The transaction file is read and written only under the
// transaction-file lock (an OFD lock on its bytes 0 to 19; none with
// TransMode bit 3, which opens it exclusively). A commit first writes its
// mark into the commit-in-progress field and makes that durable (the commit
// point), then clears the tables' marks, then frees its slot. The clean-up,
// which runs at every start and commit, at NXINIT and NXSHUT and when a
// writer meets a dead transaction's mark, treats a slot as dead when its
// transaction expired, when its owner's context number is claimed by nobody
// (the owner died), or when it is named by the caller; a dead slot past its
// commit point is rolled forward (the remaining marks cleared), any other is
// rolled back (the saved counters written back). A live transaction of
// another process is never touched: users that share a transaction file
// must share the net files directory, where the context numbers are claimed.
//
// Lock order: transaction-file lock, header lock, lock-file lock; tables are
// taken in the order of their directory and name.
//
// Thread rules: owner thread of the context only.

#include <array>
#include <cstdint>
#include <span>

#include "engine/base/status.h"
#include "engine/env/context.h"
#include "engine/table/open_table.h"
#include "engine/trans/trt_file.h"

namespace nx::trans {

// NXINIT's start of the transaction system (TransMode bit 0, a transaction
// log path and a network name given): the first context of the process
// creates a missing or damaged transaction file and rolls back the dead
// transactions recorded in it; every context opens the file.
Status StartTransactionSystem(Context& cx);

// True when this context can run transactions.
bool Available(Context& cx);

// NXSTARTTRANSACTION. Codes: -5 (no handles, 0 or more than 96 tables, no
// out mark), -69, -7 (unknown handle, a table named twice, a read-only
// table), -62 (a full table name longer than an entry holds), -72 (a table
// in a transaction already), -70 (no free slot or entries), -80 (a log that
// is not consistent), -1.
StatusOr<Mark> StartTransaction(Context& cx, std::span<const int16_t> handles);

// NXCOMMITTRANSACTION. Codes: -5 (empty mark), -69, -71 (not this context's
// running transaction, a table rolled back or expired), -1 (an I/O failure
// before the commit point reached the disk: the transaction is rolled back,
// or, when even taking the point back failed, left to the clean-up). Once
// the commit point is durable the commit gives 0: later failures only leave
// marks that the next clean-up clears forward.
Status CommitTransaction(Context& cx, const Mark& mark);

// NXROLLBACKTRANSACTION. Codes: -5, -69, -1.
Status RollbackTransaction(Context& cx, const Mark& mark);

// NXISNEEDTOROLL: true (and the mark) when the table's transaction must be
// rolled back: it expired, someone else rolled it back, or a commit failed.
StatusOr<bool> IsNeedToRoll(Context& cx, int handle, Mark* mark);

// NXISTRANSACTIONALTABLE.
StatusOr<bool> IsTransactionalTable(Context& cx, int handle);

// The transaction-file lock held over a span of work that must see several
// tables at one moment (a group photo, the stamps of a group backup): while
// it is held no record change of any table passes its gate (ChangeGate), so
// no change is half done on any of them. Nothing is taken for a context
// without transactions, or with the file opened exclusively (TransMode bit 3).
class TransFileFreeze {
 public:
  TransFileFreeze() = default;
  ~TransFileFreeze() { Release(); }
  TransFileFreeze(const TransFileFreeze&) = delete;
  TransFileFreeze& operator=(const TransFileFreeze&) = delete;

  Status Take(Context& cx);
  void Release();

 private:
  Context* cx_ = nullptr;
  int trt_ = -1;
};

// The gate every record change passes, in this order, before and after
// taking the table's header lock (engine/record):
//  - Enter: a table of this context's transaction goes on at once (-71 when
//    it must be rolled back); any other takes the transaction-file lock,
//    and while the table's log header carries another transaction's mark,
//    waits (lock released, PollDelay sleeps) until that transaction ends or
//    is found dead, whereupon the clean-up runs for it (a second dead mark in
//    one change gives -80). The lock is kept until the gate ends.
//  - AfterHeader (REQUIRES the header lock and a fresh log header): for a
//    table of this context's transaction, a header mark other than the
//    transaction's means someone rolled it back: the table must be rolled
//    back, -71.
class ChangeGate {
 public:
  ChangeGate() = default;
  ~ChangeGate() { Leave(); }
  ChangeGate(const ChangeGate&) = delete;
  ChangeGate& operator=(const ChangeGate&) = delete;

  Status Enter(Context& cx, OpenTable& t);
  static Status AfterHeader(Context& cx, OpenTable& t);
  void Leave();

 private:
  Context* cx_ = nullptr;
  int trt_ = -1;  // the transaction file while its lock is held here
};

}  // namespace nx::trans
