/*
 * Changes a table's read or write password by rewriting its description file. It refuses while
 * this context has the table open, takes a destructive gate on the description path, reads the
 * whole file and decodes its header. Both stored tokens must match the old and other passwords
 * before one token is replaced and the file is written back whole. I/O failures go to
 * RecordIoFailure with their operation kind.
 */
#include "engine/log/table_secrets.h"

#include <vector>

#include "engine/env/io_failure.h"
#include "engine/os/file.h"
#include "engine/os/locks.h"
#include "engine/table/description.h"
#include "engine/table/password_token.h"
#include "engine/table/table_files.h"
#include "engine/table/table_name.h"

namespace nx::log {

Status ChangePassword(Context& cx, std::string_view table_name, PasswordKind kind,
                      const char* other, const char* old_password, const char* new_password) {
  NX_ASSIGN_OR_RETURN(table::TableName n, table::CanonicalName(table_name));
  for (OpenTable* t : cx.table_slots())
    if (t != nullptr && table::SameTable(t->name, n)) return Status(Code::kTableAlreadyOpened);
  std::string path = n.PathOf(table::FileType::kDescription);
  auto gate = os::AcquireDestructiveGate(path);
  if (!gate.ok()) {
    // A sharing violation means another holder has the file, so it is reported as a shared table
    // rather than an I/O failure.
    if (gate.status().sys_code() == os::kSysSharingViolation) return Status(Code::kTableShared);
    return RecordIoFailure(&cx, gate.status().sys_code(), static_cast<int>(os::IoOp::kOpen),
                           path);
  }
  auto bytes = os::ReadWholeFile(path);
  if (!bytes.ok()) {
    return RecordIoFailure(&cx, bytes.status().sys_code(), static_cast<int>(os::IoOp::kRead),
                           path);
  }
  auto h = table::DescriptionHeader::Decode(*bytes);
  if (!h.ok()) {
    // An undecodable header is reported through NameRefusedFile before its own status is returned.
    table::NameRefusedFile(cx, path);
    return h.status();
  }
  // A reference into the decoded header, so the assignment below changes the header itself.
  table::PasswordToken& changed = kind == PasswordKind::kRead ? h->read_token : h->write_token;
  const table::PasswordToken& kept = kind == PasswordKind::kRead ? h->write_token : h->read_token;
  // Both checks must pass: a right old password with a wrong other password is still refused.
  if (table::MakeToken(old_password) != changed || table::MakeToken(other) != kept)
    return Status(Code::kAccessDenied);
  changed = table::MakeToken(new_password);
  // Only the header's leading bytes are re-encoded; the rest of the file goes back unchanged.
  h->EncodeTo(std::span<uint8_t, table::DescriptionHeader::kSize>(
      bytes->data(), table::DescriptionHeader::kSize));
  os::OsStatus r = os::ReplaceFileContents(path, *bytes);
  if (!r.ok()) {
    return RecordIoFailure(&cx, r.sys_code(), static_cast<int>(os::IoOp::kWrite), path);
  }
  return Status::Ok();
}

}  // namespace nx::log
