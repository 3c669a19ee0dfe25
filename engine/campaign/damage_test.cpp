// The damaged-files campaign: every file the engine reads for a table in use
// (description .nxb, constant part .ndt, log number .ndn and log record .ndr
// files, index .nas, shared and own lock files, the transaction file
// NORVEX.TRT) cut at every structural offset of its layout and with seeded
// byte flips, each case on a fresh copy of the same database in a child
// process that opens the table, reads every record, searches and sorts by
// each key, holds, changes and adds records in and out of a transaction,
// verifies, updates and repairs the table. Every call must give success or a
// completion code (-1 to -101); the child must not crash, hang (killed after
// 30 s) or draw a sanitizer report.
//
// The headers' decoders have their own exhaustive tests beside them (the
// description in engine/table/format_test, table headers at open in
// engine/table/table_ops_test, statement images in sql/api/api_test); this
// campaign drives the damaged bytes through the operations that read past
// the headers. NX_TEST_SEED picks other flips; NX_DAMAGE_CASE=text runs only
// the cases whose description holds the text.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "engine/campaign/campaign.h"
#include "engine/campaign/damage.h"
#include "engine/testing/run_in_child.h"
#include "engine/testing/scoped_env.h"
#include "engine/testing/temp_dir.h"
#include "nxcore.h"

namespace nx::campaign {
namespace {

namespace fs = std::filesystem;

constexpr int kChildTimeoutMs = 30000;
constexpr int kSeededFlips = 24;

// ---- Files and damage ---------------------------------------------------------

Bytes ReadBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

void WriteBytes(const std::string& path, const Bytes& b) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
}

uint32_t Le(const Bytes& b, size_t at, int width) {
  uint32_t v = 0;
  for (int i = width - 1; i >= 0; --i) {
    if (at + static_cast<size_t>(i) < b.size()) v = v << 8 | b[at + static_cast<size_t>(i)];
    else v <<= 8;
  }
  return v;
}

// The file kinds, by what their name ends with.
enum class Kind { kDescription, kConstant, kLogNumbers, kLogRecords, kIndex, kSharedLock,
                  kOwnLock, kTransactions };

struct Damaged {
  std::string file;  // relative to the database directory
  std::string what;
  Bytes bytes;
};

void Add(std::set<size_t>& at, size_t o, size_t size) {
  for (size_t d : {o - 1, o, o + 1}) {
    if (o == 0 && d == o - 1) continue;
    if (d < size) at.insert(d);
  }
}

// Structural offsets of a file of the kind: every header byte, and the
// boundaries of its entries, images, records, tables and regions, each with
// its neighbours. |index| is the table's index file, which records the
// constant part's record offsets.
std::set<size_t> Structure(Kind kind, const Bytes& b, const Bytes& index) {
  std::set<size_t> at;
  const size_t size = b.size();
  const size_t header = kind == Kind::kDescription ? size : std::min<size_t>(size, 34);
  for (size_t o = 0; o < header; ++o) at.insert(o);
  switch (kind) {
    case Kind::kDescription:
      break;
    case Kind::kConstant: {
      const uint32_t n = Le(index, 10, 4);
      for (uint32_t r = 0; r < n && 32 + 4 * r + 4 <= index.size(); ++r) {
        Add(at, Le(index, 32 + 4 * r, 4), size);
      }
      break;
    }
    case Kind::kLogNumbers:
      for (size_t o = 32; o < size; o += 6) Add(at, o, size);
      break;
    case Kind::kLogRecords: {
      const uint32_t len = Le(b, 10, 2);
      for (size_t o = 32; len > 0 && o < size; o += len) Add(at, o, size);
      break;
    }
    case Kind::kIndex: {
      const uint32_t n = Le(b, 10, 4), e = Le(b, 14, 2);
      for (uint32_t r = 0; r <= n; ++r) at.insert(32 + 4 * r);
      const size_t desc = 32 + 4ull * n;
      for (uint32_t k = 0; k <= e; ++k) Add(at, desc + 12 * k, size);
      for (uint32_t k = 0; k < e; ++k) {
        for (int j = 0; j < 3; ++j) Add(at, Le(b, desc + 12 * k + 4 * static_cast<size_t>(j), 4), size);
      }
      break;
    }
    case Kind::kSharedLock:
    case Kind::kOwnLock:
      break;
    case Kind::kTransactions: {
      for (size_t o : {10, 12, 18, 20}) Add(at, o, size);
      for (size_t s = 0; s <= 64; s += 1) {
        if (s < 3 || s > 62) Add(at, 20 + 16 * s, size);
      }
      auto entry = [](size_t i) -> size_t {
        if (i < 3) return 1044 + 164 * i;
        if (i < 93) return 1536 + 512 * ((i - 3) / 3) + 164 * ((i - 3) % 3);
        return 1644 + 164 * i;
      };
      for (size_t i : {0, 1, 2, 3, 4, 5, 6, 50, 92, 93, 94, 95}) {
        Add(at, entry(i), size);
        Add(at, entry(i) + 138, size);
        Add(at, entry(i) + 158, size);
      }
      break;
    }
  }
  Add(at, size, size + 1);
  at.erase(size);  // the whole file is not a cut
  return at;
}

std::vector<Damaged> DamagedCopies(Kind kind, const std::string& file, const Bytes& good,
                                   const Bytes& index, uint32_t seed) {
  std::vector<Damaged> out;
  for (size_t n : Structure(kind, good, index)) {
    out.push_back({file, "cut at " + std::to_string(n),
                   Bytes(good.begin(), good.begin() + static_cast<ptrdiff_t>(n))});
  }
  // Every header byte flipped whole, then seeded flips anywhere.
  const size_t header = std::min<size_t>(good.size(), 32);
  for (size_t i = 0; i < header; ++i) {
    Bytes b = good;
    b[i] ^= 0xFF;
    out.push_back({file, "byte " + std::to_string(i) + " flipped", b});
  }
  std::mt19937 rng(seed + static_cast<uint32_t>(std::hash<std::string>{}(file)));
  for (int f = 0; f < kSeededFlips && !good.empty(); ++f) {
    Bytes b = good;
    const int bytes = 1 + static_cast<int>(rng() % 3);
    std::string what = "flips";
    for (int j = 0; j < bytes; ++j) {
      const size_t at = rng() % b.size();
      const uint8_t mask = static_cast<uint8_t>(1 + rng() % 255);
      b[at] ^= mask;
      char buf[32];
      std::snprintf(buf, sizeof buf, " %zu^%02x", at, mask);
      what += buf;
    }
    out.push_back({file, what, b});
  }
  return out;
}

// The file of |kind| in the built database, relative to its directory.
std::optional<std::string> FileOf(Kind kind, const std::string& dir) {
  auto ends = [](const std::string& s, const std::string& tail) {
    return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
  };
  for (const auto& e : fs::recursive_directory_iterator(dir)) {
    if (!e.is_regular_file()) continue;
    std::string rel = fs::relative(e.path(), dir).string();
    std::string lower = rel;
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    const std::string name = e.path().filename().string();
    const bool in_net = rel.rfind("net/", 0) == 0;
    switch (kind) {
      case Kind::kDescription: if (!in_net && ends(lower, "ta.nxb")) return rel; break;
      case Kind::kConstant: if (!in_net && ends(lower, "ta.ndt")) return rel; break;
      case Kind::kLogNumbers: if (!in_net && ends(lower, "ta.ndn")) return rel; break;
      case Kind::kLogRecords: if (!in_net && ends(lower, "ta.ndr")) return rel; break;
      case Kind::kIndex: if (!in_net && ends(lower, "ta.nas")) return rel; break;
      case Kind::kSharedLock: if (!in_net && ends(lower, "ta.nlk")) return rel; break;
      case Kind::kOwnLock: if (in_net && lower.find("ta.!") != std::string::npos) return rel; break;
      case Kind::kTransactions: if (ends(lower, "norvex.trt")) return rel; break;
    }
  }
  return std::nullopt;
}

const char* KindName(Kind k) {
  switch (k) {
    case Kind::kDescription: return "description";
    case Kind::kConstant: return "constant_part";
    case Kind::kLogNumbers: return "log_numbers";
    case Kind::kLogRecords: return "log_records";
    case Kind::kIndex: return "index";
    case Kind::kSharedLock: return "shared_lock_file";
    case Kind::kOwnLock: return "own_lock_file";
    case Kind::kTransactions: return "transaction_file";
  }
  return "?";
}

std::string ReadText(const std::string& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

class DamageTest : public ::testing::TestWithParam<Kind> {
 protected:
  nx::testing::TempDir dir_{"nxdamage"};
  nx::testing::ScopedEnv name_{"NXNAME", std::nullopt};
  nx::testing::ScopedEnv net_{"NXNET", std::nullopt};
  nx::testing::ScopedEnv tmp_{"NXTMP", std::nullopt};
  nx::testing::ScopedEnv trt_{"NXTRT", std::nullopt};
  nx::testing::ScopedIniFile ini_{dir_.path(), "[Limits]\nLockTout=1\nPollDelay=1\n"};
};

TEST_P(DamageTest, EveryCutAndFlipGivesACodeWithoutCrashOrHang) {
  const Kind kind = GetParam();
  uint32_t seed = 20261213;
  if (const char* s = std::getenv("NX_TEST_SEED")) seed = static_cast<uint32_t>(std::stoul(s));
  SCOPED_TRACE("seed " + std::to_string(seed) + " (NX_TEST_SEED)");

  const std::string pristine = dir_.MakeSubdir("pristine");
  auto built = nx::testing::RunInChild([&] { return BuildDatabase(pristine); });
  ASSERT_TRUE(built.exited && built.exit_code == 0) << built.exit_code;
  const std::optional<std::string> file = FileOf(kind, pristine);
  ASSERT_TRUE(file.has_value()) << KindName(kind) << " not found";
  const Bytes good = ReadBytes(pristine + "/" + *file);
  ASSERT_FALSE(good.empty());
  const Bytes index = ReadBytes(pristine + "/" + *FileOf(Kind::kIndex, pristine));

  // The undamaged database passes the probe.
  const std::vector<Damaged> cases = DamagedCopies(kind, *file, good, index, seed);
  std::vector<Damaged> all = {{*file, "undamaged", good}};
  all.insert(all.end(), cases.begin(), cases.end());
  int runs = 0;
  for (size_t i = 0; i < all.size(); ++i) {
    const Damaged& c = all[i];
    // NX_DAMAGE_CASE=text runs only the cases whose description holds it.
    const char* only = std::getenv("NX_DAMAGE_CASE");
    if (only != nullptr && (c.file + " " + c.what).find(only) == std::string::npos) continue;
    const std::string run = dir_.path() + "/run" + std::to_string(i);
    fs::copy(pristine, run, fs::copy_options::recursive);
    WriteBytes(run + "/" + c.file, c.bytes);
    auto child = nx::testing::RunInChild(
        [&] {
          std::string text;
          for (const std::string& f : ProbeDatabase(run, i == 0)) text += f + "\n";
          std::ofstream(run + "/damage.report") << text;
          return 0;
        },
        kChildTimeoutMs);
    ++runs;
    const std::string where = c.file + " " + c.what;
    if (child.timed_out) {
      ADD_FAILURE() << where << ": hung";
    } else if (child.signaled) {
      ADD_FAILURE() << where << ": died of signal " << child.signal;
    } else if (!child.exited || child.exit_code != 0) {
      ADD_FAILURE() << where << ": exited with " << child.exit_code;
    } else {
      const std::string report = ReadText(run + "/damage.report");
      EXPECT_EQ(report, "") << where;
    }
    if (!HasFailure() || std::getenv("NX_KEEP_TEST_DIRS") == nullptr) nx::testing::RemoveTree(run);
  }
  std::printf("%s: %d damaged copies probed\n", KindName(kind), runs);
}

INSTANTIATE_TEST_SUITE_P(Files, DamageTest,
                         ::testing::Values(Kind::kDescription, Kind::kConstant, Kind::kLogNumbers,
                                           Kind::kLogRecords, Kind::kIndex, Kind::kSharedLock,
                                           Kind::kOwnLock, Kind::kTransactions),
                         [](const ::testing::TestParamInfo<Kind>& info) {
                           return std::string(KindName(info.param));
                         });

}  // namespace
}  // namespace nx::campaign
