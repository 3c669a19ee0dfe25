// Exports of the client's life cycle, sessions, channels and SQL text requests.
#include <algorithm>
#include <cstring>

#include "client/requests/session.h"
#include "client/requests/sql_requests.h"
#include "nxclient.h"

extern "C" NXCAPI int32_t SQLINITSERV(const NXSRVINIT* init, int32_t length) {
  // Read at most the record's size; a shorter record is zero-padded.
  NXSRVINIT rec;
  // The memset must come before the copy, so any field past the copied length reads as zero and
  // the checks below treat it as unset.
  std::memset(&rec, 0, sizeof rec);
  // A null pointer or a non-positive length skips the copy and leaves the all-zero record.
  if (init && length > 0) {
    // For a length of 4, only the first 4 bytes of the record are taken. std::min clamps a larger
    // length to sizeof rec.
    std::memcpy(&rec, init, std::min(static_cast<size_t>(length), sizeof rec));
  }
  nxc::ClientOptions options;
  // A null server pointer becomes an empty string. This includes a pointer left null by a short or
  // missing record.
  options.server = rec.server ? rec.server : "";
  options.local_addr = static_cast<uint32_t>(rec.local_addr);
  options.server_addr = static_cast<uint32_t>(rec.server_addr);
  options.break_func = rec.break_func;
  options.notify = rec.notify_func;
  // Zero or negative counts keep whatever value ClientOptions starts with, so only positive values
  // override it.
  if (rec.channels > 0) options.channels = static_cast<size_t>(rec.channels);
  if (rec.message_list > 0) options.message_list = static_cast<size_t>(rec.message_list);
  return nxc::InitServ(options);
}

// This export and those below pass their arguments unchanged to the matching nxc function and
// return its status.
extern "C" NXCAPI int32_t SQLDONESERV(void) { return nxc::DoneServ(); }
extern "C" NXCAPI int32_t SQLLOGINSERV(const char* password, const char* login_name) {
  return nxc::LoginServ(password, login_name);
}
extern "C" NXCAPI int32_t SQLSETSERVERADDR(int32_t new_addr, int32_t* previous) {
  return nxc::SetServerAddr(new_addr, previous);
}
extern "C" NXCAPI int32_t SQLGETSERVERADDR(void) { return nxc::GetServerAddr(); }
extern "C" NXCAPI int32_t SQLGETLOCALADDR(void) { return nxc::GetLocalAddr(); }
extern "C" NXCAPI int32_t SQLIDLESERV(void) { return nxc::IdleServ(); }
extern "C" NXCAPI int32_t SQLREADMSG(int32_t channel, void* buffer, int32_t length) {
  return nxc::ReadMsg(channel, buffer, length);
}
// SQLBREAKSERV and SQLNXBREAKSERV both call BreakServ.
extern "C" NXCAPI int32_t SQLBREAKSERV(void) { return nxc::BreakServ(); }
// The server interrupts the engine operation of the running request on the
// same break request.
extern "C" NXCAPI int32_t SQLNXBREAKSERV(void) { return nxc::BreakServ(); }

extern "C" NXCAPI int32_t SQLEVALSERV(const char* text) { return nxc::EvalServ(text); }
extern "C" NXCAPI int32_t SQLCURSOREVALSERV(int32_t cursor, const char* text) {
  return nxc::CursorEvalServ(cursor, text);
}
// All nine arguments, including the row callback and its user_data, are forwarded as given.
extern "C" NXCAPI int32_t SQLCOMPLEXSELECTSERV(int32_t cursor, const char* text, int32_t flags,
                                               int32_t a4, int32_t a5, int32_t a6, int32_t size,
                                               NXSRVROWFUNC callback, void* user_data) {
  return nxc::ComplexSelectServ(cursor, text, flags, a4, a5, a6, size, callback, user_data);
}
extern "C" NXCAPI int32_t SQLGROUPTABLEOPENSERV(int32_t count, const void* items29,
                                                NXSRVROWFUNC callback, void* user_data) {
  return nxc::GroupTableOpenServ(count, items29, callback, user_data);
}
extern "C" NXCAPI int32_t SQLADDRECORDSSERV(const char* table, int32_t count, int32_t record_length,
                                            const void* records) {
  return nxc::AddRecordsServ(table, count, record_length, records);
}
extern "C" NXCAPI int32_t SQLEXITPROCESSSERV(void) { return nxc::ExitProcessServ(); }
extern "C" NXCAPI int32_t SQLSETCURSORSERV(int32_t cursor) { return nxc::SetCursorServ(cursor); }
