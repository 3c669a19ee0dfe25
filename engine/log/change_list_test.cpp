// Password changes and the reading of a table's changes for transfer.
#include "engine/log/change_list.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "engine/base/byte_order.h"
#include "engine/env/context_table.h"
#include "engine/env/io_failure.h"
#include "engine/env/lifecycle.h"
#include "engine/lock/holds.h"
#include "engine/log/table_secrets.h"
#include "engine/os/path.h"
#include "engine/record/record_store.h"
#include "engine/table/sample_table_test_data.h"
#include "engine/table/table_ops.h"
#include "engine/testing/engine_test.h"

namespace nx::log {
namespace {

using table::El;

// A fixture whose table is named "parts" in the test directory.
class ChangeListTest : public nx::testing::EngineTest {
 protected:
  std::string Name() const { return dir().Join("parts"); }
  // Creates a table with one element and the given read and write passwords. On failure it records
  // the failure and returns -1. The stored length is 7: a 3-byte record number plus 4.
  int Create(const char* read = "", const char* write = "") {
    std::vector<table::CallerElement> els{El("N", 0, 8, 0, 0)};
    auto h = table::CreateTable(cx(), Name(), els, "", read, write, 0);
    EXPECT_TRUE(h.ok()) << static_cast<int>(h.code());
    return h.ok() ? *h : -1;
  }
};

// Five adds and one delete make 6 entries, or 36 bytes.
TEST_F(ChangeListTest, EntriesAndImagesOfTheLog) {
  int h = Create();
  for (uint32_t i = 1; i <= 5; ++i) {
    std::vector<uint8_t> rec(4);
    StoreLe32(rec.data(), i * 10);
    ASSERT_TRUE(record::AddRecord(cx(), h, rec).ok());
  }
  ASSERT_TRUE(record::DeleteRecord(cx(), h, 2).ok());
  EXPECT_EQ(*ChangeListLength(cx(), h), 36u);
  // Whole entries only, from a position rounded down to an entry, never past the end.
  std::vector<uint8_t> buf(64, 0xEE);
  uint32_t next = 0;
  // Start 13 is rounded to 12. The 17-byte buffer takes two whole entries, 12 bytes, so next is
  // 24.
  EXPECT_EQ(*ReadChangeList(cx(), h, 13, std::span<uint8_t>(buf).first(17), &next), 12u);
  EXPECT_EQ(next, 24u);
  // Each entry holds the record number, then the slot, each 24 bits.
  EXPECT_EQ(LoadLe24(buf.data()), 3u);     // third add: record 3
  EXPECT_EQ(LoadLe24(buf.data() + 3), 3u);  // in slot 3
  // The byte after the copied entries is left untouched.
  EXPECT_EQ(buf[12], 0xEE);
  // From position 24, the two last entries remain.
  EXPECT_EQ(*ReadChangeList(cx(), h, 24, buf, &next), 12u);
  // The last entry is the deletion of record 2, and its slot bytes at offset 9 are 0.
  EXPECT_EQ(LoadLe24(buf.data() + 9), 0u);  // the deletion has no image
  // At the end, nothing is copied.
  EXPECT_EQ(*ReadChangeList(cx(), h, 36, buf, &next), 0u);

  // The images of slots 2..4, named by entries 2..4, in chunks.
  std::vector<uint8_t> entries(18);
  // Position 6 skips entry 1, so the three entries name slots 2, 3 and 4.
  ASSERT_EQ(*ReadChangeList(cx(), h, 6, entries, &next), 18u);
  std::vector<uint8_t> got;
  int calls = 0;
  auto r = ReadChangeImages(cx(), h, entries, [&](std::span<const uint8_t> chunk) {
    ++calls;
    got.insert(got.end(), chunk.begin(), chunk.end());
    return 0;
  });
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(*r, 0);
  // Three images of 7 bytes each.
  ASSERT_EQ(got.size(), 3u * 7u);  // stored length: 3-byte number + 4
  EXPECT_EQ(LoadLe24(got.data()), 2u);
  // The third image starts at 2 × 7 = 14 and carries record 4.
  EXPECT_EQ(LoadLe24(got.data() + 14), 4u);
  // The sink's nonzero answer is the result.
  EXPECT_EQ(*ReadChangeImages(cx(), h, entries, [](auto) { return 7; }), 7);
  // A single entry whose slot is set to 0. A result of 0, rather than the sink's 9, shows the sink
  // was never called.
  std::vector<uint8_t> deletion(entries.begin() + 12, entries.end());
  deletion.resize(6);
  StoreLe24(deletion.data() + 3, 0);
  EXPECT_EQ(*ReadChangeImages(cx(), h, deletion, [&](auto) { return 9; }), 0);
  ASSERT_TRUE(table::CloseTable(cx(), h).ok());
}

// Transfer: the changes of one copy are appended to another copy's log.
TEST_F(ChangeListTest, ChangesTravelToAnotherCopy) {
  int h = Create();
  std::string copy_name = dir().Join("copy");
  std::vector<table::CallerElement> els{El("N", 0, 8, 0, 0)};
  auto copy = table::CreateTable(cx(), copy_name, els, "", "", "", 0);
  ASSERT_TRUE(copy.ok());
  // Three adds, a modify of record 2 and a delete of record 1 make 5 entries (30 bytes) and 4
  // images.
  for (uint32_t i = 1; i <= 3; ++i) {
    std::vector<uint8_t> rec(4);
    StoreLe32(rec.data(), i * 10);
    ASSERT_TRUE(record::AddRecord(cx(), h, rec).ok());
  }
  std::vector<uint8_t> rec(4);
  StoreLe32(rec.data(), 99);
  ASSERT_TRUE(record::ModifyRecord(cx(), h, 2, rec).ok());
  ASSERT_TRUE(record::DeleteRecord(cx(), h, 1).ok());
  std::vector<uint8_t> entries(*ChangeListLength(cx(), h));
  uint32_t next = 0;
  ASSERT_EQ(*ReadChangeList(cx(), h, 0, entries, &next), 30u);
  std::vector<uint8_t> images;
  ASSERT_EQ(*ReadChangeImages(cx(), h, entries, [&](std::span<const uint8_t> c) {
    images.insert(images.end(), c.begin(), c.end());
    return 0;
  }), 0);
  size_t given = 0;
  // The source gives at most 5 bytes per call, so WriteChangeList must loop over partial answers.
  auto source = [&](std::span<uint8_t> out) -> int32_t {
    size_t n = std::min<size_t>(out.size(), 5);  // a little at a time
    std::copy_n(images.begin() + static_cast<long>(given), n, out.begin());
    given += n;
    return static_cast<int32_t>(n);
  };
  // The empty copy's end is 32, so 33 is refused. This happens before the source is asked, so
  // given stays 0.
  EXPECT_EQ(WriteChangeList(cx(), *copy, 33, entries, source).code(), Code::kNotAllowed);
  auto end = WriteChangeList(cx(), *copy, 32, entries, source);
  ASSERT_TRUE(end.ok()) << static_cast<int>(end.code());
  // The new end is 32 + 30.
  EXPECT_EQ(*end, 62u);
  std::vector<uint8_t> out(4);
  // The copy's records read back through the appended log, with record 2 holding the modified
  // value.
  ASSERT_TRUE(record::ReadRecord(cx(), *copy, 2, nullptr, out).ok());
  EXPECT_EQ(LoadLe32(out.data()), 99u);
  ASSERT_TRUE(record::ReadRecord(cx(), *copy, 3, nullptr, out).ok());
  EXPECT_EQ(LoadLe32(out.data()), 30u);
  EXPECT_EQ(record::ReadRecord(cx(), *copy, 1, nullptr, out).code(), Code::kRecordDeleted);
  // A block that does not continue the log is refused.
  given = 0;
  // The end matches, but the block's slots restart at 1 while the copy already holds 4 images, so
  // the slot check refuses it.
  EXPECT_EQ(WriteChangeList(cx(), *copy, 62, entries, source).code(), Code::kNotAllowed);
  ASSERT_TRUE(table::CloseTable(cx(), *copy).ok());
  ASSERT_TRUE(table::CloseTable(cx(), h).ok());
}

// The first password is the other kind's current one, and the second is the current one of the
// kind being changed; a wrong one gives kAccessDenied. A table that is open cannot have its
// password changed.
TEST_F(ChangeListTest, PasswordChanges) {
  int h = Create("rd", "wr");
  EXPECT_EQ(ChangePassword(cx(), Name(), PasswordKind::kRead, "wr", "rd", "new").code(),
            Code::kTableAlreadyOpened);
  ASSERT_TRUE(table::CloseTable(cx(), h).ok());
  EXPECT_EQ(ChangePassword(cx(), Name(), PasswordKind::kRead, "wr", "bad", "new").code(),
            Code::kAccessDenied);
  EXPECT_EQ(ChangePassword(cx(), Name(), PasswordKind::kRead, "bad", "rd", "new").code(),
            Code::kAccessDenied);
  ASSERT_TRUE(ChangePassword(cx(), Name(), PasswordKind::kRead, "wr", "rd", "new").ok());
  ASSERT_TRUE(ChangePassword(cx(), Name(), PasswordKind::kWrite, "new", "wr", "w2").ok());
  // The old read password no longer opens the table.
  EXPECT_EQ(table::OpenTableByName(cx(), Name(), "rd", "w2", 0).code(), Code::kAccessDenied);
  // The new pair opens the table even with kWrongWriteFails set.
  auto again = table::OpenTableByName(cx(), Name(), "new", "w2", open_flags::kWrongWriteFails);
  ASSERT_TRUE(again.ok()) << static_cast<int>(again.code());
  ASSERT_TRUE(table::CloseTable(cx(), *again).ok());
}

// What a change copy gave the writer, per file: its path, the bytes of mode 1
// calls (header first) and whether mode 2 closed it.
struct CopiedFile {
  std::string path;
  std::vector<uint8_t> bytes;
  // Counts mode-1 calls, the header call included.
  int chunks = 0;
  bool closed = false;
};

struct CopySink {
  std::vector<CopiedFile> files;
  int fail_at_file = -1;  // fail the first mode-1 call of this file
  int32_t Write(int mode, std::span<const uint8_t> b) {
    if (mode == 0) {
      files.push_back({std::string(b.begin(), b.end()), {}, 0, false});
      // This reads the byte after the span, relying on the terminator CopyLogFile appends.
      EXPECT_EQ(b.data()[b.size()], 0) << "the path is zero-terminated";
      return 0;
    }
    // Data arriving before any mode-0 call is answered as a failure.
    if (files.empty()) return -1;
    CopiedFile& f = files.back();
    if (mode == 2) {
      f.closed = true;
      return 0;
    }
    // Every mode-1 call of the chosen file fails. The first of these is the header, so nothing of
    // that file is kept.
    if (static_cast<int>(files.size()) - 1 == fail_at_file) return -1;
    f.bytes.insert(f.bytes.end(), b.begin(), b.end());
    ++f.chunks;
    return 0;
  }
  ChangeWriter Writer() {
    // The lambda captures this, so the sink must outlive every call of the writer.
    return [this](int mode, std::span<const uint8_t> b) { return Write(mode, b); };
  }
};

class ChangesCopyTest : public ChangeListTest {
 protected:
  static constexpr uint32_t kRecLen = 10;  // Name char 6, Qty long
  int CreateParts(const std::string& name) {
    // Name is a 6-character field and Qty a long. The table has the index "Key" and the passwords
    // rd and wr, which Records opens it with.
    std::vector<table::CallerElement> els{El("Name", 0, 0, 6, 0), El("Qty", 0, 7, 0, 0)};
    auto h = table::CreateTable(cx(), name, els, "Key", "rd", "wr", 0);
    EXPECT_TRUE(h.ok()) << static_cast<int>(h.code());
    return h.ok() ? *h : -1;
  }
  // The name is space-padded to 6 bytes, and the quantity is stored little-endian at offset 6.
  static std::vector<uint8_t> Rec(const char* name, int32_t qty) {
    std::vector<uint8_t> r(kRecLen, ' ');
    std::copy_n(name, std::min<size_t>(6, std::strlen(name)), r.begin());
    StoreLe32(r.data() + 6, static_cast<uint32_t>(qty));
    return r;
  }
  // Every record of the table as (number -> bytes), deleted ones left out.
  std::map<uint32_t, std::vector<uint8_t>> Records(const std::string& name) {
    std::map<uint32_t, std::vector<uint8_t>> out;
    auto h = table::OpenTableByName(cx(), name, "rd", "wr", 0);
    EXPECT_TRUE(h.ok()) << static_cast<int>(h.code());
    if (!h.ok()) return out;
    // Records 1 to 20 are tried, and any whose read fails, such as deleted ones, is left out.
    for (uint32_t r = 1; r <= 20; ++r) {
      std::vector<uint8_t> rec(kRecLen);
      if (record::ReadRecord(cx(), *h, r, nullptr, rec).ok()) out[r] = rec;
    }
    EXPECT_TRUE(table::CloseTable(cx(), *h).ok());
    return out;
  }
  std::string Resolved(table::FileType type) {
    // This is the path CopyLogFile gives the writer in mode 0.
    return *os::ResolvePath(table::CanonicalName(Name())->PathOf(type));
  }
  static void WriteBytes(const std::string& path, const std::vector<uint8_t>& bytes) {
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    f.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  }
  // A second copy of the table: its description, constant part and index
  // as they are, and the two copied log files.
  void InstallCopy(const std::string& from, const std::string& to, const CopySink& sink) {
    namespace fs = std::filesystem;
    for (const char* ext : {".nxb", ".ndt", ".nas"})
      fs::copy_file(from + ext, to + ext, fs::copy_options::overwrite_existing);
    ASSERT_EQ(sink.files.size(), 2u);
    // The number file comes first and the record file second, in the order CopyChanges hands them
    // over.
    WriteBytes(to + ".ndn", sink.files[0].bytes);
    WriteBytes(to + ".ndr", sink.files[1].bytes);
  }
};

TEST_F(ChangesCopyTest, CopiedLogReadsBackAsTheSameRecordsInAnotherCopy) {
  int h = CreateParts(Name());
  for (int i = 1; i <= 3; ++i) {
    auto rec = Rec("part", i * 10);
    ASSERT_TRUE(record::AddRecord(cx(), h, rec).ok());
  }
  auto changed = Rec("bolt", 99);
  ASSERT_TRUE(record::ModifyRecord(cx(), h, 2, changed).ok());
  ASSERT_TRUE(record::DeleteRecord(cx(), h, 1).ok());
  ASSERT_TRUE(table::CloseTable(cx(), h).ok());

  // Opened shared, the copy is made under the header lock; either way it is the same.
  CopySink shared;
  uint8_t shared_state[LogState::kSize] = {};
  ASSERT_TRUE(
      CopyChanges(cx(), Name(), "rd", open_flags::kNetwork, shared.Writer(), shared_state, false)
          .ok());
  CopySink sink;
  uint8_t state[LogState::kSize] = {};
  // Without compare, the state is only written, so this fill must be replaced entirely.
  std::fill(std::begin(state), std::end(state), 0xAB);  // ignored without the compare flag
  ASSERT_TRUE(CopyChanges(cx(), Name(), "rd", 0, sink.Writer(), state, false).ok());
  ASSERT_EQ(shared.files.size(), 2u);
  EXPECT_EQ(shared.files[0].bytes, sink.files[0].bytes);
  EXPECT_EQ(shared.files[1].bytes, sink.files[1].bytes);
  // The shared copy and the plain copy leave the same state.
  EXPECT_TRUE(std::equal(std::begin(state), std::end(state), std::begin(shared_state)));

  // The 10-byte record plus its 3-byte number.
  const uint32_t stored = kRecLen + 3;
  LogState got = LogState::Decode(state);
  EXPECT_EQ(got.highest, 3u);
  EXPECT_EQ(got.added, 3u);
  EXPECT_EQ(got.deleted, 1u);
  EXPECT_EQ(got.modified, 1u);
  // 5 entries of 6 bytes after the 32-byte header.
  EXPECT_EQ(got.number_end, 32u + 5 * 6);
  // Four images: three adds and one modify.
  EXPECT_EQ(got.record_end, 32u + 4 * stored);
  EXPECT_EQ(got.next_slot, 5u);
  EXPECT_EQ(got.stored_length, stored);
  ASSERT_EQ(sink.files.size(), 2u);
  EXPECT_EQ(sink.files[0].path, Resolved(table::FileType::kLogNumbers));
  EXPECT_EQ(sink.files[1].path, Resolved(table::FileType::kLogRecords));
  // Each file's bytes, header included, end exactly at the state's position.
  EXPECT_EQ(sink.files[0].bytes.size(), got.number_end);
  EXPECT_EQ(sink.files[1].bytes.size(), got.record_end);
  EXPECT_TRUE(sink.files[0].closed && sink.files[1].closed);
  // The test reads the record file header's byte at offset 10, which holds the stored length 13.
  EXPECT_EQ(sink.files[1].bytes[10], stored);  // the record file header's stored length

  std::string copy = dir().Join("copy");
  // The copy gets the other files as they are, plus the two copied logs.
  InstallCopy(Name(), copy, sink);
  auto original = Records(Name());
  auto copied = Records(copy);
  ASSERT_EQ(original.size(), 2u);
  EXPECT_EQ(copied, original);
  EXPECT_EQ(copied[2], changed);
}

TEST_F(ChangesCopyTest, CopyAsOfAnEarlierStateLeavesTheCurrentStateInTheRecord) {
  int h = CreateParts(Name());
  for (int i = 1; i <= 2; ++i) {
    auto rec = Rec("early", i);
    ASSERT_TRUE(record::AddRecord(cx(), h, rec).ok());
  }
  ASSERT_TRUE(table::CloseTable(cx(), h).ok());
  CopySink first;
  uint8_t earlier[LogState::kSize] = {};
  // The state is taken after the two adds, together with the files of that moment.
  ASSERT_TRUE(CopyChanges(cx(), Name(), "rd", 0, first.Writer(), earlier, false).ok());
  auto before = Records(Name());

  h = *table::OpenTableByName(cx(), Name(), "rd", "wr", 0);
  auto later = Rec("later", 7);
  ASSERT_TRUE(record::AddRecord(cx(), h, later).ok());
  ASSERT_TRUE(record::DeleteRecord(cx(), h, 1).ok());
  ASSERT_TRUE(table::CloseTable(cx(), h).ok());

  CopySink sink;
  uint8_t state[LogState::kSize];
  std::copy(std::begin(earlier), std::end(earlier), state);
  // Compared with the earlier state, the copy stops at that state's ends.
  ASSERT_TRUE(CopyChanges(cx(), Name(), "rd", 0, sink.Writer(), state, true).ok());
  // The buffer now holds the current state: three adds and one delete.
  EXPECT_EQ(LogState::Decode(state).added, 3u);  // the current state
  EXPECT_EQ(LogState::Decode(state).deleted, 1u);
  ASSERT_EQ(sink.files.size(), 2u);
  EXPECT_EQ(sink.files[0].bytes, first.files[0].bytes);  // as of the earlier state
  EXPECT_EQ(sink.files[1].bytes, first.files[1].bytes);
  std::string copy = dir().Join("copy");
  InstallCopy(Name(), copy, sink);
  // The copy shows the records as they were before the later add and delete.
  EXPECT_EQ(Records(copy), before);
}

TEST_F(ChangesCopyTest, RemembersStatesThatTheTableCannotHaveHad) {
  int h = CreateParts(Name());
  for (int i = 1; i <= 2; ++i) {
    auto rec = Rec("x", i);
    ASSERT_TRUE(record::AddRecord(cx(), h, rec).ok());
  }
  ASSERT_TRUE(table::CloseTable(cx(), h).ok());
  uint8_t now_bytes[LogState::kSize] = {};
  CopySink probe;
  ASSERT_TRUE(CopyChanges(cx(), Name(), "rd", 0, probe.Writer(), now_bytes, false).ok());
  const LogState now = LogState::Decode(now_bytes);

  // Returns a copy of the current state with one change applied.
  auto ahead = [&](auto change) {
    LogState s = now;
    change(s);
    return s;
  };
  struct Case {
    const char* what;
    LogState state;
    Code code;
  };
  const uint32_t stored = now.stored_length;
  const Case cases[] = {
      {"one more added entry", ahead([&](LogState& s) {
         s.added += 1;
         s.highest += 1;
         s.number_end += 6;
         s.record_end += stored;
         s.next_slot += 1;
       }),
       Code::kObsoleteOperand},
      {"a higher record number", ahead([](LogState& s) { s.highest += 1; }),
       Code::kObsoleteOperand},
      {"another stored length", ahead([](LogState& s) { s.stored_length += 1; }),
       Code::kObsoleteOperand},
      {"positions that do not follow from the counts",
       ahead([](LogState& s) { s.number_end -= 6; }), Code::kInvalidOperand},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    uint8_t state[LogState::kSize];
    c.state.EncodeTo(state);
    CopySink sink;
    EXPECT_EQ(CopyChanges(cx(), Name(), "rd", 0, sink.Writer(), state, true).code(), c.code);
    // A refused state hands nothing to the writer.
    EXPECT_TRUE(sink.files.empty());
    EXPECT_EQ(LogState::Decode(state).added, now.added);  // left holding the current state
    EXPECT_EQ(LogState::Decode(state).stored_length, stored);
  }
  uint8_t state[LogState::kSize];
  now.EncodeTo(state);
  CopySink sink;
  // The current state itself copies without error.
  EXPECT_TRUE(CopyChanges(cx(), Name(), "rd", 0, sink.Writer(), state, true).ok());
  // A wrong read password fails at the open.
  EXPECT_EQ(CopyChanges(cx(), Name(), "bad", 0, sink.Writer(), state, true).code(),
            Code::kAccessDenied);
  // Open flags for a constant part without a log: nothing to copy, and the log is kept.
  for (uint16_t flags : {open_flags::kConstOnly, open_flags::kConstDropLog}) {
    SCOPED_TRACE(flags);
    EXPECT_EQ(CopyChanges(cx(), Name(), "rd", flags, sink.Writer(), state, false).code(),
              Code::kNotAllowed);
  }
  EXPECT_EQ(Records(Name()).size(), 2u);
}

TEST_F(ChangesCopyTest, AFailingWriterFailsTheCopyOnThatFile) {
  int h = CreateParts(Name());
  auto rec = Rec("x", 1);
  ASSERT_TRUE(record::AddRecord(cx(), h, rec).ok());
  ASSERT_TRUE(table::CloseTable(cx(), h).ok());
  // Failing on file 0 stops the copy before the record file starts. Failing on file 1 reaches both
  // files.
  for (int file = 0; file < 2; ++file) {
    SCOPED_TRACE(file);
    CopySink sink;
    sink.fail_at_file = file;
    uint8_t state[LogState::kSize] = {};
    EXPECT_EQ(CopyChanges(cx(), Name(), "rd", 0, sink.Writer(), state, false).code(),
              Code::kIoError);
    IoFailure f = LastIoFailure(&cx());
    // The recorded failure carries system code 95 and the path of the file that failed.
    EXPECT_EQ(f.code, 95);
    EXPECT_EQ(f.name, Resolved(file == 0 ? table::FileType::kLogNumbers
                                         : table::FileType::kLogRecords));
    EXPECT_EQ(sink.files.size(), static_cast<size_t>(file + 1));
  }
  // The table was closed again each time.
  auto again = table::OpenTableByName(cx(), Name(), "rd", "wr", 0);
  ASSERT_TRUE(again.ok());
  ASSERT_TRUE(table::CloseTable(cx(), *again).ok());
}

// Another process adds and modifies records of a network table while copies
// are taken: every copy is one whole state of the log (its header's counts
// match the bytes, each image continues the slots and carries its entry's
// record number), and the last one holds every change. The writer reports
// each record it adds through a pipe; a copy follows every report, and the
// copies go on until the writer has ended, however slowly it runs.
TEST_F(ChangesCopyTest, CopiesTakenWhileAnotherProcessWritesAreWholeStates) {
  int h = CreateParts(Name());
  ASSERT_TRUE(table::CloseTable(cx(), h).ok());
  // Every third add also modifies the record added just before it.
  constexpr int kAdds = 400;
  const InitRecord init = InitRecordFor();
  const std::string name = Name();
  int progress[2];
  // The child writes one byte per add into the pipe, and the parent copies after each batch it
  // reads.
  ASSERT_EQ(pipe(progress), 0);
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    close(progress[0]);
    // The writer: a context of its own in this process.
    if (!StartContext(init).ok()) _exit(10);
    Context& c = *CurrentContext();
    auto w = table::OpenTableByName(c, name, "rd", "wr", open_flags::kNetwork);
    if (!w.ok()) _exit(11);
    int rc = 0;
    // The loop stops at the first failing step.
    for (int i = 1; i <= kAdds && rc == 0; ++i) {
      auto rec = Rec("w", i);
      if (!record::AddRecord(c, *w, rec).ok()) rc = 12;
      const char added = 'a';
      // Progress is reported only after the add has succeeded.
      if (rc == 0 && write(progress[1], &added, 1) != 1) rc = 15;
      // For i = 3, record 2 is held, modified and released.
      if (rc == 0 && i % 3 == 0) {
        // A change of a network table's record needs its hold.
        const uint32_t r = static_cast<uint32_t>(i - 1);
        if (!lock::HoldRecord(c, *w, r).ok() || !record::ModifyRecord(c, *w, r, rec).ok() ||
            !lock::ReleaseRecord(c, *w, r).ok())
          rc = 13;
      }
    }
    if (!table::CloseTable(c, *w).ok() && rc == 0) rc = 14;
    ShutContext(c, nullptr).IgnoreError();
    // _exit skips the exit handlers and buffered output the child inherited from the test process.
    _exit(rc);
  }

  const uint32_t stored = kRecLen + 3;
  // Returns an empty string when the copy is one whole state. Otherwise it returns what differed:
  // header counts against the state, file sizes against the counts, slots rising by one in entry
  // order, or an image's leading number against its entry.
  auto check = [&](const CopySink& sink, const LogState& st) {
    if (sink.files.size() != 2) return std::string("files: ") + std::to_string(sink.files.size());
    const auto& ndn = sink.files[0].bytes;
    const auto& ndr = sink.files[1].bytes;
    auto hdr = table::LogNumberHeader::Decode(ndn);
    if (!hdr.ok()) return std::string("number header");
    if (hdr->added != st.added || hdr->modified != st.modified || hdr->highest != st.highest)
      return std::string("header counts");
    if (ndn.size() != 32 + 6ull * hdr->entries()) return std::string("number bytes");
    if (ndr.size() != 32 + uint64_t{stored} * hdr->images()) return std::string("record bytes");
    uint32_t slot = 0;
    for (size_t at = 32; at < ndn.size(); at += 6) {
      uint32_t r = LoadLe24(ndn.data() + at), s = LoadLe24(ndn.data() + at + 3);
      if (s == 0) continue;
      if (s != ++slot) return std::string("slot order");
      if (LoadLe24(ndr.data() + 32 + (s - 1ull) * stored) != r) return std::string("image number");
    }
    return std::string();
  };
  // The parent closes its write end so that end-of-file appears once the child's copy is closed
  // too.
  close(progress[1]);
  int copies = 0, status = 0;
  bool ended = false;
  std::string bad;
  // On failure this sets bad and returns a default state.
  auto copy = [&]() {
    CopySink sink;
    uint8_t state[LogState::kSize] = {};
    Status s = CopyChanges(cx(), Name(), "rd", open_flags::kNetwork, sink.Writer(), state, false);
    ++copies;
    if (!s.ok()) {
      bad = "copy failed: " + std::to_string(static_cast<int>(s.code()));
      return LogState();
    }
    bad = check(sink, LogState::Decode(state));
    return LogState::Decode(state);
  };
  // A copy after every batch of reports; the end of the pipe is the end of
  // the writer. A writer silent for two minutes is stuck, not slow.
  while (bad.empty()) {
    pollfd p{progress[0], POLLIN, 0};
    // Waits at most 120000 ms for reports.
    int k = poll(&p, 1, 120000);
    if (k < 0 && errno == EINTR) continue;
    // A timeout or a poll error leaves ended false, so the child is killed below.
    if (k <= 0) break;
    char reports[512];
    // Up to 512 reports are taken at once, giving one copy per batch.
    ssize_t n = read(progress[0], reports, sizeof reports);
    if (n < 0 && errno == EINTR) continue;
    // End-of-file means the child closed its end on exiting, so it is reaped here.
    if (n <= 0) {
      ended = waitpid(pid, &status, 0) == pid;
      break;
    }
    copy();
  }
  close(progress[0]);
  // A writer that was not reaped is killed and then reaped.
  if (!ended) {
    kill(pid, SIGKILL);
    waitpid(pid, &status, 0);
  }
  EXPECT_TRUE(bad.empty()) << bad << " at copy " << copies;
  ASSERT_TRUE(ended) << "the writer stopped reporting without ending";
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  // The copy taken after the writer's end holds every change.
  LogState last = copy();
  EXPECT_TRUE(bad.empty()) << bad << " in the last copy";
  EXPECT_EQ(last.added, static_cast<uint32_t>(kAdds));
  // At least one copy was taken in the loop besides the last.
  EXPECT_GT(copies, 1);
}

}  // namespace
}  // namespace nx::log
