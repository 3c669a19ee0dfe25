// The load test: eight processes transfer amounts between records of two
// network tables, each transfer one transaction over both tables; a ninth
// process keeps reading both tables; a tenth does transfers too and is killed
// with SIGKILL at random moments (between 100 and 700 ms) and started again.
// After the run (NX_LOAD_SECONDS, 40 s unless set) a fresh process finds the
// sum of the balances unchanged, both tables verifying, no record or table
// held and no transaction left in the transaction file. Every call in every
// process gives success or a completion code (-1 to -101).
//
// Label "load": about a minute of wall time, so it can be run alone.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "engine/testing/scoped_env.h"
#include "engine/testing/temp_dir.h"
#include "nxcore.h"

namespace nx::campaign {
namespace {

namespace fs = std::filesystem;

constexpr int kAccounts = 12;
constexpr int32_t kStartBalance = 1000;
constexpr int kWorkers = 8;
constexpr uint16_t kNetworkTable = 0x0001;
constexpr int kLength = 6;  // N word unique key | B long
const char* const kTables[2] = {"acc1", "acc2"};

int StartContext(const std::string& dir) {
  static std::string net, tmp;
  net = dir + "/net";
  tmp = dir + "/tmp";
  TNxInitRec rec;
  std::memset(&rec, 0, sizeof rec);
  rec.TablesCnt = 10;
  rec.NxHandles = 40;
  rec.LockTout = 1;
  rec.PollDelay = 2;
  rec.TransTout = 3;  // a killed process's transaction expires soon
  rec.TransMode = 1;
  rec.TmpPath = tmp.c_str();
  rec.NetPath = net.c_str();
  rec.TrtPath = net.c_str();
  rec.NetName = "LOAD";
  rec.MainHeapSize = 4 << 20;
  return NXINIT(&rec, sizeof rec);
}

std::string TablePath(const std::string& dir, int t) { return dir + "/" + kTables[t]; }

int32_t Balance(const uint8_t* rec) {
  int32_t b;
  std::memcpy(&b, rec + 2, 4);
  return b;
}

int BuildTables(const std::string& dir) {
  if (StartContext(dir) != 0) return 1;
  for (int t = 0; t < 2; ++t) {
    TNxElement e[2];
    std::memset(e, 0, sizeof e);
    e[0].Type = 4;
    e[0].Flags = 0x02;
    std::strcpy(e[0].Name, "N");
    e[1].Type = 7;
    std::strcpy(e[1].Name, "B");
    int16_t h = -1;
    if (NXTABLECREATE(TablePath(dir, t).c_str(), e, 2, "", "", "", 0, &h) < 0) return 2;
    for (int i = 1; i <= kAccounts; ++i) {
      uint8_t rec[kLength];
      rec[0] = static_cast<uint8_t>(i);
      rec[1] = 0;
      std::memcpy(rec + 2, &kStartBalance, 4);
      if (NXRECORDADD(h, rec) < 0) return 3;
    }
    if (NXTABLECLOSE(h) < 0) return 4;
    if (NXUPDATETABLE(TablePath(dir, t).c_str(), "", "", 1, 0) < 0) return 5;
  }
  return NXSHUT() == 0 ? 0 : 6;
}

// Reports a code that is neither success nor a completion code.
bool Clear(int32_t rc, const char* what) {
  if (rc >= -101) return true;
  std::fprintf(stderr, "load: %s gives %d\n", what, rc);
  return false;
}

bool Stopped(const std::string& dir) { return fs::exists(dir + "/stop"); }

// One transfer: x from record i of acc1 to record j of acc2 (x may be
// negative), in a transaction; a failure rolls back. False on an unclear code.
bool Transfer(int16_t h[2], int i, int j, int32_t x) {
  uint8_t mark[6] = {};
  int32_t rc = NXSTARTTRANSACTION(h, 2, mark);
  if (!Clear(rc, "NXSTARTTRANSACTION")) return false;
  if (rc < 0) return true;
  uint8_t a[kLength], b[kLength];
  bool ok = true;
  rc = NXHOLDREADRECORD(h[0], i, a);
  ok = Clear(rc, "NXHOLDREADRECORD") && ok;
  if (rc >= 0) {
    rc = NXHOLDREADRECORD(h[1], j, b);
    ok = Clear(rc, "NXHOLDREADRECORD") && ok;
  }
  if (rc >= 0) {
    int32_t ba = Balance(a) - x, bb = Balance(b) + x;
    std::memcpy(a + 2, &ba, 4);
    std::memcpy(b + 2, &bb, 4);
    rc = NXRECORDMODIFY(h[0], i, a);
    ok = Clear(rc, "NXRECORDMODIFY") && ok;
  }
  if (rc >= 0) {
    rc = NXRECORDMODIFY(h[1], j, b);
    ok = Clear(rc, "NXRECORDMODIFY") && ok;
  }
  if (rc >= 0) {
    rc = NXCOMMITTRANSACTION(mark);
    ok = Clear(rc, "NXCOMMITTRANSACTION") && ok;
  }
  if (rc < 0) ok = Clear(NXROLLBACKTRANSACTION(mark), "NXROLLBACKTRANSACTION") && ok;
  NXRELEASERECORD(h[0], i);
  NXRELEASERECORD(h[1], j);
  return ok;
}

// Opens both tables, trying again while an open gives a completion code (a
// lock another process holds past the time-out): false on an unclear code.
bool OpenBoth(const std::string& dir, int16_t h[2]) {
  for (int t = 0; t < 2; ++t) {
    for (;;) {
      const int32_t rc = NXTABLEOPEN(TablePath(dir, t).c_str(), "", "", kNetworkTable, &h[t]);
      if (!Clear(rc, "NXTABLEOPEN")) return false;
      if (rc >= 0) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }
  return true;
}

int Worker(const std::string& dir, uint32_t seed) {
  std::mt19937 rng(seed);
  if (!Clear(StartContext(dir), "NXINIT")) return 2;
  int16_t h[2] = {-1, -1};
  bool ok = true;
  if (!OpenBoth(dir, h)) return 2;
  while (ok && !Stopped(dir)) {
    const int i = 1 + static_cast<int>(rng() % kAccounts), j = 1 + static_cast<int>(rng() % kAccounts);
    ok = Transfer(h, i, j, static_cast<int32_t>(rng() % 101) - 50);
  }
  for (int16_t t : h) ok = Clear(NXTABLECLOSE(t), "NXTABLECLOSE") && ok;
  ok = Clear(NXSHUT(), "NXSHUT") && ok;
  return ok ? 0 : 2;
}

int Reader(const std::string& dir) {
  if (!Clear(StartContext(dir), "NXINIT")) return 2;
  int16_t h[2] = {-1, -1};
  bool ok = true;
  if (!OpenBoth(dir, h)) return 2;
  while (ok && !Stopped(dir)) {
    for (int t = 0; t < 2 && ok; ++t) {
      for (int r = 1; r <= kAccounts && ok; ++r) {
        uint8_t rec[kLength];
        ok = Clear(NXREADRECORD(nullptr, h[t], r, rec), "NXREADRECORD");
      }
    }
  }
  for (int16_t t : h) ok = Clear(NXTABLECLOSE(t), "NXTABLECLOSE") && ok;
  ok = Clear(NXSHUT(), "NXSHUT") && ok;
  return ok ? 0 : 2;
}

pid_t Spawn(const std::function<int()>& body) {
  const pid_t pid = ::fork();
  if (pid == 0) ::_exit(body());
  return pid;
}

// Waits for a child at most timeout_ms: its exit code, or -1 when it was
// killed by a signal or did not end (it is killed then).
int Reap(pid_t pid, int timeout_ms) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  int status = 0;
  while (::waitpid(pid, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > end) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, &status, 0);
      return -1;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The check after the run, in a fresh process: the sum, verification, holds
// and the transaction file. Writes its findings to dir/load.check.
int Check(const std::string& dir) {
  std::string findings;
  auto note = [&](const std::string& f) { findings += f + "\n"; };
  if (StartContext(dir) != 0) {
    note("NXINIT fails");
  } else {
    int64_t sum = 0;
    for (int t = 0; t < 2; ++t) {
      int16_t h = -1;
      int32_t rc = NXTABLEOPEN(TablePath(dir, t).c_str(), "", "", kNetworkTable, &h);
      if (rc < 0) {
        note(std::string(kTables[t]) + ": open gives " + std::to_string(rc));
        continue;
      }
      for (int r = 1; r <= kAccounts; ++r) {
        uint8_t rec[kLength];
        rc = NXREADRECORD(nullptr, h, r, rec);
        if (rc < 0) note("read gives " + std::to_string(rc));
        else sum += Balance(rec);
        TNSLock who;
        std::memset(&who, 0, sizeof who);
        rc = NXWHOLOCKRECORD(TablePath(dir, t).c_str(), r, &who);
        if (rc != 0) {
          note(std::string(kTables[t]) + " record " + std::to_string(r) + " held (" +
               std::to_string(rc) + ")");
        }
      }
      TNSLock who;
      std::memset(&who, 0, sizeof who);
      rc = NXWHOLOCKTABLE(TablePath(dir, t).c_str(), &who);
      if (rc != 0) note(std::string(kTables[t]) + " held (" + std::to_string(rc) + ")");
      rc = NXISNEEDTOROLL(h, nullptr);
      if (rc != 0) note(std::string(kTables[t]) + ": NXISNEEDTOROLL gives " + std::to_string(rc));
      NXTABLECLOSE(h);
      rc = NXTABLEVERIFY(TablePath(dir, t).c_str(), "", "", 1 | 2 | 4);
      if (rc != 0) note(std::string(kTables[t]) + ": verification gives " + std::to_string(rc));
    }
    if (sum != 2 * kAccounts * kStartBalance) note("the balances sum to " + std::to_string(sum));
    NXSHUT();
  }
  // No slot, table entry or commit in progress left in the transaction file.
  // New files get lower-case names.
  std::ifstream in(dir + "/net/norvex.trt", std::ios::binary);
  const std::string trt((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (trt.size() != 17388) {
    note("the transaction file has " + std::to_string(trt.size()) + " bytes");
  } else {
    auto empty = [&](size_t at) { return trt.compare(at, 6, std::string(6, '\0')) == 0; };
    if (!empty(12)) note("a commit is left in progress");
    for (size_t s = 0; s < 64; ++s) {
      if (!empty(20 + 16 * s + 10)) note("transaction slot " + std::to_string(s) + " left behind");
    }
    for (size_t i = 0; i < 96; ++i) {
      const size_t at = i < 3 ? 1044 + 164 * i
                        : i < 93 ? 1536 + 512 * ((i - 3) / 3) + 164 * ((i - 3) % 3)
                                 : 1644 + 164 * i;
      if (!empty(at + 158)) note("table entry " + std::to_string(i) + " left behind");
    }
  }
  std::ofstream(dir + "/load.check") << findings;
  return 0;
}

class LoadTest : public ::testing::Test {
 protected:
  nx::testing::TempDir dir_{"nxload"};
  nx::testing::ScopedEnv name_{"NXNAME", std::nullopt};
  nx::testing::ScopedEnv net_{"NXNET", std::nullopt};
  nx::testing::ScopedEnv tmp_{"NXTMP", std::nullopt};
  nx::testing::ScopedEnv trt_{"NXTRT", std::nullopt};
  nx::testing::ScopedIniFile ini_{dir_.path(), "[Limits]\nLockTout=1\nPollDelay=2\n"};
};

TEST_F(LoadTest, TransfersKeepTheSumThroughKillsAndLeaveNothingBehind) {
  const std::string dir = dir_.path();
  fs::create_directories(dir + "/net");
  fs::create_directories(dir + "/tmp");
  int seconds = 40;
  if (const char* s = std::getenv("NX_LOAD_SECONDS")) seconds = std::atoi(s);
  uint32_t seed = 20261213;
  if (const char* s = std::getenv("NX_TEST_SEED")) seed = static_cast<uint32_t>(std::stoul(s));
  SCOPED_TRACE("seed " + std::to_string(seed) + " (NX_TEST_SEED)");
  std::mt19937 rng(seed);

  ASSERT_EQ(Reap(Spawn([&] { return BuildTables(dir); }), 30000), 0);

  std::vector<pid_t> workers;
  for (int w = 0; w < kWorkers; ++w) {
    const uint32_t s = seed + static_cast<uint32_t>(w) + 1;
    workers.push_back(Spawn([&, s] { return Worker(dir, s); }));
  }
  const pid_t reader = Spawn([&] { return Reader(dir); });
  int kills = 0;
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  pid_t victim = -1;
  while (std::chrono::steady_clock::now() < end) {
    const uint32_t s = static_cast<uint32_t>(rng());
    victim = Spawn([&, s] { return Worker(dir, s); });
    std::this_thread::sleep_for(std::chrono::milliseconds(100 + rng() % 600));
    ::kill(victim, SIGKILL);
    int status = 0;
    ::waitpid(victim, &status, 0);
    if (WIFEXITED(status)) {
      ADD_FAILURE() << "the killed worker had ended by itself with " << WEXITSTATUS(status);
    }
    ++kills;
  }
  std::ofstream(dir + "/stop") << "stop";
  for (pid_t p : workers) EXPECT_EQ(Reap(p, 60000), 0) << "a worker";
  EXPECT_EQ(Reap(reader, 60000), 0) << "the reader";

  ASSERT_EQ(Reap(Spawn([&] { return Check(dir); }), 60000), 0);
  std::ifstream in(dir + "/load.check");
  const std::string findings((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(findings, "");
  std::printf("%d s, %d kills\n", seconds, kills);
}

}  // namespace
}  // namespace nx::campaign
