/*
 * Probes whether another user has a table open by taking the destructive gate on its description
 * file. Only a sharing violation yields -57. A name that will not canonicalise, a table this
 * context already holds, and any other probe outcome all return Ok.
 */
#include "engine/table/open_elsewhere.h"

#include "engine/os/locks.h"
#include "engine/table/open_table.h"
#include "engine/table/table_name.h"

namespace nx::table {

Status RefuseWhenOpenElsewhere(Context& cx, std::string_view name) {
  auto n = CanonicalName(name);
  if (!n.ok()) return Status::Ok();
  for (OpenTable* t : cx.table_slots()) {
    if (t != nullptr && SameTable(t->name, *n)) return Status::Ok();
  }
  auto gate = os::AcquireDestructiveGate(n->PathOf(FileType::kDescription));
  if (!gate.ok() && gate.status().sys_code() == os::kSysSharingViolation)
    return Status(Code::kTableShared);
  return Status::Ok();  // the probe's lock ends with |gate|
}

}  // namespace nx::table
