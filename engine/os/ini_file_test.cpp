/*
 * Tests the configuration reader: parsing and lookup rules on a sample text, integer parsing,
 * cutting strings to buffer size, and locating the file through the environment variable, the
 * current directory or the home configuration directory. The location tests change HOME, the
 * variable and the working directory, and restore each before asserting.
 */
#include "engine/os/ini_file.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <climits>

#include "engine/testing/scoped_env.h"
#include "engine/testing/temp_dir.h"

namespace nx::os {
namespace {

using nx::testing::ScopedEnv;
using nx::testing::ScopedIniFile;
using nx::testing::TempDir;

// Mixes CRLF and LF endings and contains a key before any section, a duplicate key in another
// case, a header with trailing text, a ';' inside a value, quoted values and a repeated section.
constexpr std::string_view kSample =
    "; comment line\r\n"
    "orphan=before any section\n"
    "[Limits]\r\n"
    "  TablesCnt =  12  \r\n"
    "LockTout=abc\n"
    "PollDelay=-25ms\n"
    "TransTout=+7\n"
    "Big=99999999999\n"
    "Empty=\n"
    "tablescnt=99\n"
    "# another comment\n"
    "no equals sign here\n"
    "[ paths ]   trailing text\n"
    "NetPath = /srv/net ; not a comment\n"
    "TmpPath=\"  /quoted/tmp  \"\n"
    "Single='x'\n"
    "[LIMITS]\n"
    "LockTout=30\n"
    "Later=1\n";

TEST(IniFileTest, PrivateProfileSemantics) {
  IniFile ini = IniFile::Parse(kSample);
  struct StrCase {
    const char* section;
    const char* key;
    const char* expect;  // nullptr: missing
  };
  const StrCase strings[] = {
      {"Limits", "TablesCnt", "12"},  // trimmed
      {"limits", "TABLESCNT", "12"},  // any case; first match wins
      {"Limits", "Empty", ""},        // present, empty
      {"Paths", "NetPath", "/srv/net ; not a comment"},
      {"PATHS", "tmppath", "  /quoted/tmp  "},  // one pair of quotes removed
      {"Paths", "Single", "x"},
      {"Limits", "Later", nullptr},  // only the first [Limits] is searched
      {"Limits", "Missing", nullptr},
      {"Nothing", "TablesCnt", nullptr},
      {"", "orphan", nullptr},  // keys before any section are not seen
  };
  for (const StrCase& c : strings) {
    SCOPED_TRACE(std::string(c.section) + "/" + c.key);
    std::optional<std::string> v = ini.Get(c.section, c.key);
    if (c.expect == nullptr) {
      EXPECT_FALSE(v.has_value());
      EXPECT_EQ(ini.GetString(c.section, c.key, "dflt"), "dflt");
    } else {
      ASSERT_TRUE(v.has_value());
      EXPECT_EQ(*v, c.expect);
    }
  }

  struct IntCase {
    const char* key;
    int32_t expect;
  };
  // "abc" and the empty value give 0 rather than the default 42 because the keys are present; only
  // Missing gives 42. Big saturates.
  const IntCase ints[] = {
      {"TablesCnt", 12},  {"LockTout", 0}, {"PollDelay", -25}, {"TransTout", 7},
      {"Big", INT32_MAX}, {"Empty", 0},    {"Missing", 42},
  };
  for (const IntCase& c : ints) {
    SCOPED_TRACE(c.key);
    EXPECT_EQ(ini.GetInt("Limits", c.key, 42), c.expect);
  }
  // The repeated [LIMITS] adds no name, and the header "[ paths ]" is stored trimmed as "paths".
  EXPECT_EQ(ini.Sections(), (std::vector<std::string>{"Limits", "paths"}));
  EXPECT_EQ(ini.Keys("paths"), (std::vector<std::string>{"NetPath", "TmpPath", "Single"}));
}

TEST(IniFileTest, ByteOrderMarkAndLineEndings) {
  // Starts with a byte-order mark, and the last line has a trailing tab and no newline.
  IniFile ini = IniFile::Parse("\xEF\xBB\xBF[Limits]\r\nTablesCnt=6\r\n[Paths]\nNetName=a b\t");
  EXPECT_EQ(ini.GetInt("Limits", "TablesCnt", 0), 6);
  EXPECT_EQ(ini.GetString("Paths", "NetName", ""), "a b");
  IniFile empty = IniFile::Parse("");
  EXPECT_EQ(empty.GetInt("Limits", "TablesCnt", 3), 3);
  // Parse never sets found, even on success.
  EXPECT_FALSE(empty.found());
}

TEST(IniFileTest, IntegersFromLeadingDigits) {
  struct Case {
    const char* text;
    int32_t expect;
  };
  const Case cases[] = {
      {"15", 15},
      {"  15  ", 15},
      {"15abc", 15},
      {"abc", 0},
      {"", 0},
      {"-3", -3},
      {"- 3", 0},
      {"0x10", 0},
      {"007", 7},
      {"2147483647", INT32_MAX},
      {"-2147483648", INT32_MIN},
      {"-99999999999", INT32_MIN},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(ParseProfileInt(c.text), c.expect);
  }
}

TEST(IniFileTest, StringsAreBoundedTo260ByteBuffers) {
  std::string longval(400, 'a');
  IniFile ini = IniFile::Parse("[Paths]\nNetPath=" + longval + "\n");
  EXPECT_EQ(ini.GetString("Paths", "NetPath", "").size(), 259u);
  EXPECT_EQ(ini.GetString("Paths", "Missing", longval).size(), 259u);
  char buf[8];
  // An 8-byte buffer holds 7 characters and the terminating zero.
  EXPECT_EQ(ini.GetString("Paths", "NetPath", "", buf, sizeof buf), 7u);
  EXPECT_STREQ(buf, "aaaaaaa");
  EXPECT_EQ(ini.GetString("Paths", "Missing", "dd", buf, sizeof buf), 2u);
  EXPECT_STREQ(buf, "dd");
  EXPECT_EQ(ini.GetString("Paths", "NetPath", "", buf, 0), 0u);
}

TEST(IniFileTest, FoundThroughTheEnvironmentVariable) {
  TempDir dir;
  // As the test name says, Load must reach the file through the environment variable; the expected
  // path is the one ScopedIniFile reports.
  ScopedIniFile file(dir.path(), "[Limits]\nTablesCnt=5\n");
  IniFile ini = IniFile::Load();
  ASSERT_TRUE(ini.found());
  EXPECT_EQ(ini.path(), file.path());
  EXPECT_EQ(ini.GetInt("Limits", "TablesCnt", 3), 5);
  EXPECT_EQ(LocateIniFile(), file.path());
}

TEST(IniFileTest, NamedFileMissingMeansAbsent) {
  TempDir dir;
  dir.WriteFile("NORVEX.INI", "[Limits]\nTablesCnt=9\n");
  // The variable names a missing file, so the result is absent and defaults are returned.
  ScopedEnv env("NORVEX_INI", dir.path() + "/absent.ini");
  IniFile ini = IniFile::Load();
  EXPECT_FALSE(ini.found());
  EXPECT_EQ(ini.path(), "");
  EXPECT_EQ(ini.GetInt("Limits", "TablesCnt", 3), 3);
}

TEST(IniFileTest, FoundInTheCurrentDirectoryInAnyCase) {
  TempDir dir;
  dir.WriteFile("norvex.ini", "[Limits]\nTablesCnt=8\n");
  // With the variable unset and HOME pointing at a missing directory, the current-directory
  // candidate is the one under test.
  ScopedEnv env("NORVEX_INI", std::nullopt);
  ScopedEnv home("HOME", dir.path() + "/nohome");
  char old_cwd[4096];
  ASSERT_NE(::getcwd(old_cwd, sizeof old_cwd), nullptr);
  // The working directory is restored before any assertion, so a failure cannot leave it changed.
  ASSERT_EQ(::chdir(dir.path().c_str()), 0);
  IniFile ini = IniFile::Load();
  ASSERT_EQ(::chdir(old_cwd), 0);
  ASSERT_TRUE(ini.found());
  EXPECT_EQ(ini.GetInt("LIMITS", "tablescnt", 3), 8);
  // "/norvex.ini" is 11 characters, so this checks that the on-disk spelling is reported.
  EXPECT_EQ(ini.path().substr(ini.path().size() - 11), "/norvex.ini");
  EXPECT_EQ(ini.path().front(), '/');  // reported as a full path
}

TEST(IniFileTest, FoundInTheUsersConfigDirectory) {
  TempDir dir;
  dir.MakeSubdir(".config");
  dir.MakeSubdir(".config/norvex");
  dir.WriteFile(".config/norvex/Norvex.ini", "[Paths]\nNetName=desk\n");
  TempDir empty_cwd;
  ScopedEnv env("NORVEX_INI", std::nullopt);
  ScopedEnv home("HOME", dir.path());
  char old_cwd[4096];
  ASSERT_NE(::getcwd(old_cwd, sizeof old_cwd), nullptr);
  // An empty working directory makes the current-directory candidate miss, so the home candidate
  // is used and reported in its on-disk spelling.
  ASSERT_EQ(::chdir(empty_cwd.path().c_str()), 0);
  IniFile ini = IniFile::Load();
  ASSERT_EQ(::chdir(old_cwd), 0);
  ASSERT_TRUE(ini.found());
  EXPECT_EQ(ini.path(), dir.path() + "/.config/norvex/Norvex.ini");
  EXPECT_EQ(ini.GetString("Paths", "NetName", ""), "desk");
}

}  // namespace
}  // namespace nx::os
