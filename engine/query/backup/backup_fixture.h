#pragma once
// The fixture of the drop, copy, backup, photo and cluster tests: a context
// started through NXINIT in a fresh directory (net files and temporary files
// in subdirectories), a small keyed table, and helpers that look at a table
// only through the exports, as a host does.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "engine/testing/nx_field.h"
#include "engine/testing/run_in_child.h"
#include "engine/testing/scoped_env.h"
#include "engine/testing/temp_dir.h"
#include "nxcore.h"

namespace nx::backup_testing {

using ::nx::testing::Field;

class BackupTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_.MakeSubdir("net");
    dir_.MakeSubdir("tmp");
    ini_ = std::make_unique<testing::ScopedIniFile>(
        dir_.path(), "[Limits]\nTablesCnt=8\nLockTout=1\nPollDelay=1\n[Paths]\nNetPath=" +
                         dir_.Join("net") + "\nTmpPath=" + dir_.Join("tmp") +
                         "\nTrtPath=" + dir_.Join("net") + "\n");
    std::memset(&rec_, 0, sizeof rec_);
    rec_.MainHeapSize = 1 << 20;
    ASSERT_EQ(NXINIT(&rec_, sizeof rec_), 0);
  }
  void TearDown() override { NXSHUT(); }

  std::string Name(const std::string& base) const { return dir_.Join(base); }
  bool FileThere(const std::string& file) const {
    return std::ifstream(dir_.Join(file)).good();
  }

  // Table |base|: long "Num" (key with duplicates), char 8 "Text": record
  // length 12; |crypto| scrambles its records. Closed again unless asked.
  int16_t CreateTable(const std::string& base, const char* crypto = "", const char* rp = "",
                      const char* wp = "", bool keep_open = false, uint16_t flags = 0) {
    TNxElement e[2] = {Field("Num", 7, 0, 0x01), Field("Text", 0, 8, 0)};
    int16_t h = -1;
    EXPECT_EQ(NXTABLECREATE(Name(base).c_str(), e, 2, crypto, rp, wp, flags, &h), 0);
    if (!keep_open) {
      EXPECT_EQ(NXTABLECLOSE(h), 0);
      return -1;
    }
    return h;
  }

  static std::vector<uint8_t> Row(int32_t num, const char* text) {
    std::vector<uint8_t> r(12, 0);
    std::memcpy(r.data(), &num, 4);
    NXSTRINGTOCHARS(reinterpret_cast<char*>(r.data() + 4), text, 8);
    return r;
  }

  // Adds rows num = first .. last to the open table.
  static void AddRows(int16_t h, int32_t first, int32_t last) {
    for (int32_t n = first; n <= last; ++n) {
      auto r = Row(n, "row");
      ASSERT_GT(NXRECORDADD(h, r.data()), 0);
    }
  }

  // The Num values of every record of an open table, in record-number order,
  // as of |stamp| (the current state when null); empty on a failure, with
  // the code in |code|.
  static std::vector<int32_t> Nums(int16_t h, TSAB* stamp = nullptr, int* code = nullptr) {
    std::vector<int32_t> out;
    TSAB set;
    std::memset(&set, 0, sizeof set);
    uint8_t zero[3] = {0, 0, 0};
    if (NXSEARCH(stamp, &set, h, 0, GREAT, zero, nullptr) == nullptr) {
      if (code != nullptr) *code = set.Code;
      return out;
    }
    for (int32_t r = 1; r <= 0xFFFFFF && static_cast<int>(out.size()) < set.ItemCount; ++r) {
      if (NXRECORDORDINALNUMBER(&set, r) <= 0) continue;
      std::vector<uint8_t> row(12);
      if (NXREADRECORD(stamp, h, r, row.data()) != 0) break;
      int32_t v;
      std::memcpy(&v, row.data(), 4);
      out.push_back(v);
    }
    NXCLEARRESULTS(&set);
    if (code != nullptr) *code = 0;
    return out;
  }

  // How many records have Num == v (a search of the key).
  static int CountByKey(int16_t h, int32_t v) {
    TSAB set;
    std::memset(&set, 0, sizeof set);
    if (NXSEARCH(nullptr, &set, h, 1, EQUAL, &v, nullptr) == nullptr) return set.Code;
    int n = set.ItemCount;
    NXCLEARRESULTS(&set);
    return n;
  }

  // Opens table |base|, gives its Nums (or {code} when it does not open) and
  // closes it again.
  std::vector<int32_t> NumsOf(const std::string& base, const char* rp = "",
                              const char* wp = "") {
    int16_t h = -1;
    int rc = NXTABLEOPEN(Name(base).c_str(), rp, wp, 0, &h);
    if (rc != 0) return {-1000 + rc};
    auto out = Nums(h);
    NXTABLECLOSE(h);
    return out;
  }

  static std::vector<int32_t> Range(int32_t first, int32_t last) {
    std::vector<int32_t> v;
    for (int32_t n = first; n <= last; ++n) v.push_back(n);
    return v;
  }

  testing::TempDir dir_{"nxbak"};
  testing::ScopedEnv name_{"NXNAME", std::nullopt};
  std::unique_ptr<testing::ScopedIniFile> ini_;
  TNxInitRec rec_;
};

}  // namespace nx::backup_testing
