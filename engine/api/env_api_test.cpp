// The exports of the engine environment and messages, called as a host calls them.
#include <gtest/gtest.h>

#include <signal.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "engine/api/api_guard.h"
#include "engine/env/context_table.h"
#include "engine/env/io_failure.h"
#include "engine/testing/scoped_env.h"
#include "engine/testing/temp_dir.h"
#include "nxcore.h"

namespace {

using nx::testing::ScopedEnv;
using nx::testing::ScopedIniFile;
using nx::testing::TempDir;

class ExportTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_.MakeSubdir("net");
    dir_.MakeSubdir("tmp");
    ini_ = std::make_unique<ScopedIniFile>(
        dir_.path(), "[Limits]\nTablesCnt=11\n[Paths]\nNetPath=" + dir_.Join("net") +
                         "\nTmpPath=" + dir_.Join("tmp") + "\nTrtPath=" + dir_.Join("net") + "\n");
    std::memset(&rec_, 0, sizeof rec_);
    rec_.MainHeapSize = 1 << 20;
  }
  void TearDown() override { NXSHUT(); }

  TempDir dir_{"nxapi"};
  ScopedEnv name_{"NXNAME", std::nullopt};
  std::unique_ptr<ScopedIniFile> ini_;
  TNxInitRec rec_;
};

TEST_F(ExportTest, WithoutAContextEveryCallGivesNoContext) {
  char buf[300] = "x";
  EXPECT_EQ(NXSETLOCKTIMEOUT(3), -87);
  EXPECT_EQ(NXSETPOLLDELAY(3), -87);
  EXPECT_EQ(NXSETTRANSTIMEOUT(3), -87);
  EXPECT_EQ(NXPURGEERROR(), -87);
  EXPECT_EQ(NXBREAK(), 0);
  EXPECT_EQ(NXSTARTTIMEDATE(), 0);
  EXPECT_EQ(NXERRORMESSAGE(-25, buf), nullptr);
  EXPECT_EQ(NXMESSAGE(-25, buf), nullptr);
  EXPECT_EQ(NXNETPATH(buf), nullptr);
  EXPECT_STREQ(buf, "");
  std::strcpy(buf, "x");
  EXPECT_EQ(NXTMPPATH(buf), nullptr);
  EXPECT_STREQ(buf, "");
  EXPECT_EQ(NXSHUT(), 0);
}

TEST_F(ExportTest, ContextLifecycle) {
  ASSERT_EQ(NXINIT(&rec_, sizeof rec_), 0);
  char net[141], tmp[130];
  ASSERT_NE(NXNETPATH(net), nullptr);
  ASSERT_NE(NXTMPPATH(tmp), nullptr);
  EXPECT_TRUE(std::string(net).ends_with("/net/")) << net;
  EXPECT_TRUE(std::string(tmp).ends_with("/tmp/")) << tmp;
  EXPECT_NE(NXSTARTTIMEDATE(), 0);
  EXPECT_EQ(NXSETLOCKTIMEOUT(0), 0);
  EXPECT_NE(NXBREAK(), 0);
  EXPECT_EQ(NXPURGEERROR(), 0);
  rec_.TablesCnt = 97;  // ignored: the thread has its context already
  EXPECT_EQ(NXINIT(&rec_, sizeof rec_), 0);
  EXPECT_EQ(NXSHUT(), 0);
  EXPECT_EQ(NXSETLOCKTIMEOUT(1), -87);
}

TEST_F(ExportTest, GlobalStartAndShut) {
  EXPECT_EQ(NXGLOBALINIT(nullptr), 0);  // started by the load hook: nothing to do
  ASSERT_EQ(NXINIT(&rec_, sizeof rec_), 0);
  EXPECT_EQ(NXGLOBALSHUT(), 0);
  // A context still alive keeps working and may end itself.
  EXPECT_EQ(NXSETPOLLDELAY(1), 0);
  EXPECT_EQ(NXSHUT(), 0);
  EXPECT_EQ(NXINIT(&rec_, sizeof rec_), -34);
  EXPECT_EQ(NXGLOBALINIT(nullptr), 0);
  EXPECT_EQ(NXINIT(&rec_, sizeof rec_), 0);
  EXPECT_EQ(NXSHUT(), 0);
}

TEST_F(ExportTest, RecordLengthRule) {
  // Bytes past the record's size are never read; a short length zeroes the rest.
  std::vector<uint8_t> big(400, 0xFF);
  std::memcpy(big.data(), &rec_, sizeof rec_);
  EXPECT_EQ(NXINIT(reinterpret_cast<const TNxInitRec*>(big.data()), 400), 0);
  EXPECT_EQ(NXSHUT(), 0);
  // TablesCnt 97 lies in the first two bytes: with length 2 it is read...
  rec_.TablesCnt = 97;
  EXPECT_EQ(NXINIT(&rec_, 2), -65);
  // ...with length 0 it is not (and the heap size falls back to its default).
  EXPECT_EQ(NXINIT(&rec_, 0), 0);
  EXPECT_EQ(NXSHUT(), 0);
  EXPECT_EQ(NXINIT(nullptr, 0), 0);
  EXPECT_EQ(NXSHUT(), 0);
  // A pointer field cut by the length reads as zero, never as a part of a pointer:
  // 20 bytes hold half of TmpPath, which is then not given.
  rec_.TablesCnt = 0;
  std::string bad = dir_.Join("absent");
  rec_.TmpPath = bad.c_str();
  EXPECT_EQ(NXINIT(&rec_, 20), 0);
  EXPECT_EQ(NXSHUT(), 0);
  EXPECT_EQ(NXINIT(&rec_, 24), -23);  // whole: used
}

TEST_F(ExportTest, LengthSixtySixCutsTheCompletionCallbackField) {
  // 66 bytes (the old record's size) hold Inf and Iom whole and Erm in part.
  rec_.Erm = [](int32_t) -> int32_t { std::abort(); };
  rec_.TablesCnt = 97;
  EXPECT_EQ(NXINIT(&rec_, 66), -65);  // reported to the built-in callback, not to a cut pointer
}

TEST_F(ExportTest, NetworkNameEndsTheNetPath) {
  rec_.NetName = "Garage";
  ASSERT_EQ(NXINIT(&rec_, sizeof rec_), 0);
  char net[141];
  ASSERT_NE(NXNETPATH(net), nullptr);
  // Created in lower case, as every new file and directory.
  EXPECT_TRUE(std::string(net).ends_with("/net/garage/")) << net;
}

std::vector<int> g_errors;
int32_t OnError(int32_t n) {
  g_errors.push_back(n);
  char text[80];
  // A callback may call back into the engine.
  return NXERRORMESSAGE(n, text) != nullptr ? 0 : 1;
}

TEST_F(ExportTest, MessagesAndTheErrorCallback) {
  g_errors.clear();
  rec_.Erm = &OnError;
  rec_.Iom = NX_NO_CALLBACK(TUFIOM);
  ASSERT_EQ(NXINIT(&rec_, sizeof rec_), 0);
  char buf[160];
  EXPECT_STREQ(NXERRORMESSAGE(-25, buf), "Unique key doublet value found");
  EXPECT_STREQ(NXERRORMESSAGE(25, buf), "Unique key doublet value found");
  EXPECT_STREQ(NXERRORMESSAGE(0, buf), "");
  EXPECT_STREQ(NXERRORMESSAGE(150, buf), "Unknown completion code");
  EXPECT_STREQ(NXERRORMESSAGE(-1, buf), "Norvex IO error");
  EXPECT_EQ(NXERRORMESSAGE(-1, nullptr), nullptr);
  EXPECT_STREQ(NXMESSAGE(-46, buf), "Record(s) locked");

  // A failed export reaches the callback with N.
  EXPECT_EQ(NXSHUT(), 0);
  rec_.TablesCnt = 200;
  EXPECT_EQ(NXINIT(&rec_, sizeof rec_), -65);
  EXPECT_EQ(g_errors, std::vector<int>{65});
}

TEST_F(ExportTest, IoMessageAfterAFailure) {
  // A temporary files directory that cannot hold the network-name subdirectory
  // (a plain file stands in its way) fails the start with an I/O failure.
  dir_.WriteFile("tmp/desk", "x");
  rec_.NetName = "desk";
  rec_.Iom = NX_NO_CALLBACK(TUFIOM);
  EXPECT_EQ(NXINIT(&rec_, sizeof rec_), -1);
  char msg[300];
  ASSERT_NE(NXIOMESSAGE(msg), nullptr);  // the process-wide record, no context
  std::string text(msg);
  EXPECT_TRUE(text.starts_with("Creating the directory:\n")) << text;
  EXPECT_TRUE(text.ends_with("/desk\nFile exists")) << text;
  int16_t code = 0, op = 0;
  char name[141];
  ASSERT_EQ(NXEXTERROR(&code, &op, name), name);
  EXPECT_EQ(code, 80);
  EXPECT_EQ(op, 9);
  EXPECT_TRUE(std::string(name).ends_with("/desk"));

  rec_.NetName = nullptr;
  ASSERT_EQ(NXINIT(&rec_, sizeof rec_), 0);
  char m[160];
  // A fresh context has no failure of its own yet.
  EXPECT_EQ(NXEXTERROR(&code, &op, nullptr), nullptr);
  EXPECT_EQ(code, 0);
  ASSERT_NE(NXMESSAGE(-1, m), nullptr);
  EXPECT_EQ(std::string(m), "Seeking the file:\n\n");
}

TEST_F(ExportTest, MessageOfCodeOneIsTheIoMessage) {
  rec_.Iom = NX_NO_CALLBACK(TUFIOM);
  ASSERT_EQ(NXINIT(&rec_, sizeof rec_), 0);
  nx::RecordIoFailure(nx::CurrentContext(), -5, 1, "/data/klient.ndt").IgnoreError();
  char m[160];
  EXPECT_STREQ(NXMESSAGE(-1, m), "Reading the file:\n/data/klient.ndt\nAccess denied");
  EXPECT_STREQ(NXMESSAGE(1, m), "Reading the file:\n/data/klient.ndt\nAccess denied");
  EXPECT_STREQ(NXERRORMESSAGE(-1, m), "Norvex IO error");
  char io[300];
  EXPECT_STREQ(NXIOMESSAGE(io), "Reading the file:\n/data/klient.ndt\nAccess denied");
  int16_t code = 0, op = 0;
  char name[141];
  EXPECT_STREQ(NXEXTERROR(&code, &op, name), "/data/klient.ndt");
  EXPECT_EQ(code, 5);  // made positive
  EXPECT_EQ(op, 1);

  // A system code without a text leaves the last line empty.
  nx::RecordIoFailure(nx::CurrentContext(), 95, 2, "w.tmp").IgnoreError();
  EXPECT_STREQ(NXMESSAGE(-1, m), "Writing the file:\nw.tmp\n");

  // Every text is cut to the buffer's size: a 140-character name fills NXMESSAGE's 160 bytes.
  std::string longname(140, 'n');
  nx::RecordIoFailure(nx::CurrentContext(), 5, 1, longname).IgnoreError();
  std::memset(m, 'x', sizeof m);
  NXMESSAGE(-1, m);
  EXPECT_EQ(std::strlen(m), 159u);
  EXPECT_EQ(std::string(NXIOMESSAGE(io)), "Reading the file:\n" + longname + "\nAccess denied");

  EXPECT_EQ(NXPURGEERROR(), 0);
  EXPECT_STREQ(NXEXTERROR(&code, &op, name), "");
  EXPECT_EQ(code, 0);
}

int32_t g_inner_shut = 1;
int32_t ShutFromInside(int32_t) {
  g_inner_shut = NXSHUT();
  return 0;
}

TEST_F(ExportTest, ShutFromInsideACallbackIsRefused) {
  rec_.Erm = &ShutFromInside;
  ASSERT_EQ(NXINIT(&rec_, sizeof rec_), 0);
  // An export that fails reports through the callback, which tries to end the
  // context the export still works in.
  int32_t rc = nx::RunExport([](nx::Context&) { return nx::Status(nx::Code::kRecordLocked); });
  EXPECT_EQ(rc, -46);
  EXPECT_EQ(g_inner_shut, -43);
  char buf[80];
  EXPECT_NE(NXERRORMESSAGE(3, buf), nullptr);  // the context is still there
  EXPECT_EQ(NXSHUT(), 0);

  // The same while NXINIT fails and reports: the half-built context stays NXINIT's.
  g_inner_shut = 1;
  rec_.TablesCnt = 97;
  EXPECT_EQ(NXINIT(&rec_, sizeof rec_), -65);
  EXPECT_EQ(g_inner_shut, -43);
  EXPECT_EQ(NXSETPOLLDELAY(1), -87);
}

TEST_F(ExportTest, GuardTurnsExceptionsIntoCodes) {
  ASSERT_EQ(NXINIT(&rec_, sizeof rec_), 0);
  EXPECT_EQ(nx::RunExport([](nx::Context&) -> nx::Status { throw std::bad_alloc(); }), -2);
  EXPECT_EQ(nx::RunExport([](nx::Context&) -> nx::Status { throw 42; }), -101);
  EXPECT_EQ(nx::RunExportValue([](nx::Context&) -> nx::StatusOr<int32_t> { return 70000; }),
            70000);
  EXPECT_EQ(nx::RunExportValue(
                [](nx::Context&) -> nx::StatusOr<int32_t> { return nx::Code::kRecordNotFound; }),
            -47);
}

TEST_F(ExportTest, TooLongDirectoryIsRefusedNotCut) {
  std::string longdir = dir_.Join(std::string(130, 'n'));
  dir_.MakeSubdir(std::string(130, 'n'));
  rec_.TmpPath = longdir.c_str();
  EXPECT_EQ(NXINIT(&rec_, sizeof rec_), -62);
  char buf[130] = "x";
  EXPECT_EQ(NXTMPPATH(buf), nullptr);
}

TEST_F(ExportTest, CtrlSwitchKeepsAndGivesBack) {
  int32_t old = NXCTRLCTRL(1);
  EXPECT_EQ(NXCTRLCTRL(1), 1);
  ASSERT_EQ(NXINIT(&rec_, sizeof rec_), 0);
  // Calls run with SIGINT ignored and restore the disposition afterwards.
  EXPECT_EQ(NXSETPOLLDELAY(2), 0);
  struct sigaction now {};
  sigaction(SIGINT, nullptr, &now);
  EXPECT_NE(now.sa_handler, SIG_IGN);
  EXPECT_EQ(NXSHUT(), 0);
  EXPECT_EQ(NXCTRLCTRL(old), 1);
}

bool InterruptIgnored() {
  struct sigaction now {};
  sigaction(SIGINT, nullptr, &now);
  return now.sa_handler == SIG_IGN;
}

TEST_F(ExportTest, CallsIgnoreTheInterruptWhileTheSwitchIsOn) {
  ASSERT_EQ(NXINIT(&rec_, sizeof rec_), 0);
  int32_t old = NXCTRLCTRL(1);
  bool inside = false, nested = false;
  EXPECT_EQ(nx::RunExport([&](nx::Context&) {
              inside = InterruptIgnored();
              // A call made from inside a call keeps it ignored.
              EXPECT_EQ(nx::RunExport([](nx::Context&) { return nx::Status::Ok(); }), 0);
              nested = InterruptIgnored();
              return nx::Status::Ok();
            }),
            0);
  EXPECT_TRUE(inside);
  EXPECT_TRUE(nested);
  EXPECT_FALSE(InterruptIgnored());
  NXCTRLCTRL(0);
  EXPECT_EQ(nx::RunExport([&](nx::Context&) {
              inside = InterruptIgnored();
              return nx::Status::Ok();
            }),
            0);
  EXPECT_FALSE(inside);
  NXCTRLCTRL(old);
}

TEST_F(ExportTest, OtherThreadsHaveNoContext) {
  ASSERT_EQ(NXINIT(&rec_, sizeof rec_), 0);
  int32_t other = 0;
  std::thread t([&] { other = NXSETLOCKTIMEOUT(2); });
  t.join();
  EXPECT_EQ(other, -87);
}

}  // namespace
