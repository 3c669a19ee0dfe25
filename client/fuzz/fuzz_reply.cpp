/*
 * Runs one fuzz input against one client export. The first three bytes choose the export and the
 * capacity of the caller's buffer, and the rest becomes the single answer a scripted TcpPeer
 * gives. One peer serves the whole process; its script is cleared before and after each input, so
 * answers never carry over. Each input runs SQLINITSERV, SQLLOGINSERV, the chosen export and then
 * SQLDONESERV. The result is the text of the first of these steps that failed; the export's own
 * return value is never judged.
 */
#include "client/fuzz/fuzz_reply.h"

#include <cstring>
#include <memory>
#include <vector>

#include "client/requests/client_state.h"
#include "client/testing/peer.h"
#include "nxclient.h"

namespace nxc::fuzz {
namespace {

using Bytes = std::vector<uint8_t>;

// Every input connects to this same peer, at the address server_text reports.
testing::TcpPeer& Peer() {
  static testing::TcpPeer* peer = new testing::TcpPeer();  // lives as long as the process
  return *peer;
}

// A caller's buffer of exactly n bytes on the heap (so that a write past it
// is seen), at least one byte long.
std::unique_ptr<uint8_t[]> Buffer(size_t n) { return std::make_unique<uint8_t[]>(n == 0 ? 1 : n); }

// Row callback of case 18: user points at the capacity, so SQLREADMSG may fill a heap buffer of
// exactly that many bytes and no more.
int32_t ReadRest(void* user, int32_t channel) {
  auto* cap = static_cast<int32_t*>(user);
  auto buf = Buffer(static_cast<size_t>(*cap));
  return SQLREADMSG(channel, buf.get(), *cap);
}

// Fixed arguments and one buffer of cap bytes. Cases 7, 8, 9 and 15 have no capacity argument, so
// their buffers are sized to match the 166, 9, 128 and 6 in the parameter names.
int32_t CallExport(int which, int32_t cap) {
  auto buf = Buffer(static_cast<size_t>(cap));
  int32_t got = 0, got2 = 0;
  int16_t s16 = 0, s16b = 0;
  uint16_t u16 = 0;
  switch (which) {
    case 0: return SQLCURSORANDSERV(1, 2);
    case 1: return SQLCURSOREDITSERV(1, "f", 0, 0, 0, buf.get(), cap);
    case 2: return SQLCODERREADSERV(1, 0, buf.get(), cap, &got);
    case 3: return SQLCURSORREADRESULTSSERV(1, 0, buf.get(), cap, 0, &s16, &got);
    case 4: return SQLCURSORINTERNALINFOSERV(1, buf.get(), cap);
    case 5: return SQLCURSORSEEKREADRESULTSSERV(1, 10, buf.get(), cap, &got);
    case 6: return SQLHIGHSEEKREADRESULTSSERV(1, 0, buf.get(), cap, &got);
    case 7: {
      auto info = Buffer(166);
      return SQLTABLEINFOSERV("detal", info.get());
    }
    case 8: {
      char name[9];
      return SQLCURSORTABLENAMESERV(1, name);
    }
    case 9: {
      auto order = Buffer(128);
      return SQLTELLJOINORDERSERV(1, &s16, order.get());
    }
    case 10: return SQLCURSOROPENRESULTSSERV(1, 0, &u16, &s16);
    case 11: return SQLCURSORREADHISTOSERV(1, 0, 0, buf.get(), cap, &s16);
    case 12: return SQLCURSORMAXVALUESERV(1, 1, buf.get(), cap);
    case 13: return SQLCURSORAVGVALUESERV(1, 1, buf.get(), cap);
    case 14: return SQLEVALSERV("? 1;");
    case 15: {
      uint8_t mark[6];
      return SQLCURSORMARKRECORDSERV(1, mark);
    }
    case 16: {
      const uint8_t key[4] = {1, 0, 0, 0};
      return SQLRECORDBYUNIQSERV("detal", 1, key, 4, &got, &got2);
    }
    case 17: return SQLCODERREADBYNAMESERV(1, "n", buf.get(), cap, &got);
    case 18: return SQLCOMPLEXSELECTSERV(1, "select * from detal;", 0, 0, 0, 0, cap, ReadRest, &cap);
    case 19: return SQLRESULTSTYPESERV(1, &s16b);
    case 20: return SQLCURSOROPENSERV();
    // Reached only for which == 21, the last value that input[0] % kExports can give.
    default: return SQLHIGHOPENRESULTSSERV(1, &s16);
  }
}
// Cases 0 to 20 plus the default; it must change whenever a case is added to CallExport.
constexpr int kExports = 22;

}  // namespace

std::string FuzzReplyProblem(std::span<const uint8_t> input) {
  // An input too short to hold its header passes without running anything.
  if (input.size() < 3) return {};
  const int which = input[0] % kExports;
  // Little-endian byte pair, kept in the range 0 to 4,096. For example, bytes 0x34, 0x12 give
  // 4,660, and 4,660 % 4,097 = 563.
  const int32_t cap = (input[1] | input[2] << 8) % 4097;
  testing::TcpPeer& peer = Peer();
  peer.script().Clear();
  const std::string server = peer.server_text();
  NXSRVINIT init{};
  init.server = server.c_str();
  init.local_addr = 7;
  init.server_addr = 2;
  if (SQLINITSERV(&init, sizeof init) != 0) return "the client state cannot start";
  // The login waits long enough for a loaded machine; the request under test
  // briefly, since a reply it does not take in ends only by the time-out.
  ClientState::Current()->set_wait_timeout_ms(5000);
  std::string problem;
  if (SQLLOGINSERV("secret", "clerk") != 0) {
    problem = "the login fails";
  } else {
    // Applies only after the login, so the login keeps its longer wait.
    ClientState::Current()->set_wait_timeout_ms(300);
    // Pushed after the login, so this answer goes to the request under test.
    peer.script().Push(testing::Answer(Bytes(input.begin() + 3, input.end())));
    (void)CallExport(which, cap);
  }
  // Runs even when the login failed, so the next input starts on a thread with no state. It is
  // reported only if nothing failed earlier.
  if (SQLDONESERV() != 0 && problem.empty()) problem = "the client state does not end";
  // Drops an answer that was never taken, for example when the export sent nothing.
  peer.script().Clear();
  return problem;
}

}  // namespace nxc::fuzz
