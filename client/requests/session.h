#pragma once
// The client's life cycle and session calls behind SQLINITSERV, SQLDONESERV,
// SQLLOGINSERV, the address calls, SQLIDLESERV, SQLREADMSG and SQLBREAKSERV.
//
// Login (password, login name):
//   request  1 "Q" 99 0 | length (1, at most 16) | password bytes | 0
//   reply    the 8-byte "q" reply; when its result is not negative it goes on
//            with 8 bytes of key material and their CRC (most significant
//            byte first), so that the CRC over the 12 bytes is 0
//   greeting 1 "Q" 98 0 | the greeting text, zero-padded to 8 | CRC of those 8
//            (16 bytes, enciphered with the new key); the server knows the key
//            by the text, and the result of its 8-byte reply is the login's
//   A nonzero result frees the session entry. Messages to a server with a
//   session are enciphered from then on.

#include <cstdint>

#include "client/requests/client_state.h"

namespace nxc {

// The fixed greeting text both sides hold (6 characters).
inline constexpr char kGreetingText[] = "NXSESS";

int32_t InitServ(const ClientOptions& options);
int32_t DoneServ();
int32_t LoginServ(const char* password, const char* login_name);
int32_t SetServerAddr(int32_t new_addr, int32_t* previous);
int32_t GetServerAddr();
int32_t GetLocalAddr();
int32_t IdleServ();
int32_t ReadMsg(int32_t channel, void* buffer, int32_t length);
int32_t BreakServ();

}  // namespace nxc
