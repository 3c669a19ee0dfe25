#pragma once
// The test side of the fault campaigns: a fixture that builds the start
// tables (campaign_tables.h) in a fresh directory, runs one operation's
// campaign under one fault kind and reports every finding.
//
// A campaign runs at most 8 fault points per file operation kind, spread
// with a seeded stride; NX_TEST_SEED picks other ones and
// NX_CAMPAIGN_POINTS=N runs up to N of them (a deep run).

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <tuple>

#include "engine/campaign/campaign.h"
#include "engine/campaign/campaign_tables.h"
#include "engine/testing/run_in_child.h"
#include "engine/testing/scoped_env.h"
#include "engine/testing/temp_dir.h"

namespace nx::campaign {

inline constexpr uint32_t kMaxPoints = 8;

// (operation number, fault kind)
using CampaignParam = std::tuple<int, FaultKind>;

inline auto AllFaultKinds() {
  return ::testing::Values(FaultKind::kIoError, FaultKind::kDiskFull, FaultKind::kPowerLoss,
                           FaultKind::kFileSizeLimit);
}

class CampaignFixture : public ::testing::TestWithParam<CampaignParam> {
 protected:
  void RunAndCheck(const Operation& op, FaultKind kind) {
    uint32_t seed = 20261213;
    if (const char* s = std::getenv("NX_TEST_SEED")) seed = static_cast<uint32_t>(std::stoul(s));
    SCOPED_TRACE("seed " + std::to_string(seed) + " (NX_TEST_SEED)");

    const std::string pristine = dir_.MakeSubdir("pristine");
    auto built = nx::testing::RunInChild([&] { return BuildTables(pristine); });
    ASSERT_TRUE(built.exited && built.exit_code == 0) << built.exit_code;

    uint32_t points = kMaxPoints;
    if (const char* s = std::getenv("NX_CAMPAIGN_POINTS"))
      points = static_cast<uint32_t>(std::stoul(s));
    CampaignResult r = RunCampaign(op, kind, pristine, dir_.path(), seed, points);
    std::printf("%s, %s: %d runs, %d failed calls, %d interrupted, %d left the image before\n",
                op.name.c_str(), FaultKindName(kind), r.runs, r.failed, r.interrupted,
                r.ended_before);
    if (r.runs == 0 && r.findings.empty() && kind == FaultKind::kDiskFull) {
      GTEST_SKIP() << op.name << " writes nothing: no write can find the disk full";
    }
    EXPECT_GT(r.runs, 0);
    size_t shown = 0;
    for (const std::string& f : r.findings) {
      if (++shown > 20) break;
      ADD_FAILURE() << f;
    }
    EXPECT_TRUE(r.findings.empty()) << r.findings.size() << " findings";
  }

  nx::testing::TempDir dir_{"nxcampaign"};
  nx::testing::ScopedEnv name_{"NXNAME", std::nullopt};
  nx::testing::ScopedEnv net_{"NXNET", std::nullopt};
  nx::testing::ScopedEnv tmp_{"NXTMP", std::nullopt};
  nx::testing::ScopedEnv trt_{"NXTRT", std::nullopt};
  nx::testing::ScopedIniFile ini_{dir_.path(), "[Limits]\nLockTout=1\nPollDelay=1\n"};
};

// A test name from an operation's name and the fault kind.
inline std::string CampaignName(const std::string& op, FaultKind kind) {
  std::string name = op + " " + FaultKindName(kind);
  for (char& c : name) {
    if (c == ' ' || c == '-') c = '_';
  }
  return name;
}

}  // namespace nx::campaign
