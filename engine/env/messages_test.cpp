/*
 * Pins every user-visible message text and the formatting rules of the message functions. Each
 * table is checked entry by entry against literal strings paired with their numbers, along with
 * the numbers just outside each valid range. Further tests trace FormatInfo's reverse argument
 * order and ProgressTitle's fallback to the bare name. They also cover IoMessage's three-line
 * layout and CopyToBuffer's truncation and its refusal to touch a zero-size buffer.
 */
#include "engine/env/messages.h"

#include <gtest/gtest.h>

#include <string>

#include "engine/base/completion_codes.h"

namespace nx {
namespace {

// Pairs a number with the exact text expected for it, so one loop can check a whole table while
// SCOPED_TRACE names the failing number.
struct NumberedText {
  int n;
  const char* text;
};

// The completion code texts as users see them, spelling included.
constexpr NumberedText kCodeTexts[] = {
      {1, "Norvex IO error"},
      {2, "Not enough memory"},
      {3, "Results not opened"},
      {4, "SAB not contains results"},
      {5, "Invalid operand"},
      {6, "Invalid operand type"},
      {7, "Invalid table handle"},
      {8, "Results already opened"},
      {9, "Access denyed (invalid password)"},
      {10, "Associator damaged"},
      {11, "Bad DOS environment"},
      {12, "Data file corrupted"},
      {13, "Key domain failure"},
      {14, "Incompatible keys"},
      {15, "Indexes not sorted"},
      {16, "Invalid drive name"},
      {17, "Invalid element description"},
      {18, "Invalid element type"},
      {19, "Invalid function type in GROUP BY"},
      {20, "Invalid key number"},
      {21, "Net files directory not found"},
      {22, "Path not found"},
      {23, "Temporary files directory not found"},
      {24, "Transaction log directory not found"},
      {25, "Unique key doublet value found"},
      {26, "Modification Log overflow"},
      {27, "Table direcory is the same as net files directory"},
      {28, "No consant part of table"},
      {29, "No data file of table"},
      {30, "Not enough disk space"},
      {31, "One of Norvex files not found"},
      {32, "No available table handle"},
      {33, "Table not indexed"},
      {34, "Norvex not initiated"},
      {35, "Table groups have not common table"},
      {36, "Search element not a key"},
      {37, "Operand tables are not the same"},
      {38, "Key not a simbolic field"},
      {39, "Not a Norvex file"},
      {40, "Table not updated"},
      {41, "Table name has to be unique in a network"},
      {42, "Too old operand (table updated)"},
      {43, "Operation not allowed"},
      {44, "Invalid record number"},
      {45, "Record(s) deleted"},
      {46, "Record(s) locked"},
      {47, "Record not found"},
      {48, "Processing record has to be locked"},
      {49, "Invalid key search operation"},
      {50, "Invalid key search threshold"},
      {51, "Norvex files mismatch"},
      {52, "Norvex file type mismatch"},
      {53, "Wrong Norvex files version"},
      {54, "Table description file corrupted"},
      {55, "Table already exists"},
      {56, "Table already opened"},
      {57, "Table shared at network"},
      {58, "Table locked"},
      {59, "Too few file handles available"},
      {60, "Too few DBSM file handles"},
      {61, "Too long key element"},
      {62, "Too long file name"},
      {63, "Too long record"},
      {64, "Too many fields in table record"},
      {65, "Too many tables opened"},
      {66, "Too many tables to be linked"},
      {67, "Too old DOS version"},
      {68, "Table direcory is the same as temp.files directory"},
      {69, "Transaction system not available"},
      {70, "Transaction log overflow"},
      {71, "Need to abort transaction"},
      {72, "Table used in another transaction"},
      {73, "Illegal coder handle"},
      {74, "Too many coders loaded"},
      {75, "Empty coder"},
      {76, "Too large coder"},
      {77, "Too long coder's key"},
      {78, "Too short coder's key expansion"},
      {79, "Physical number can not be coded"},
      {80, "Table log corrupted"},
      {81, "Field name dups found"},
      {82, "Autoincremental key overflow"},
      {83, "Too many DBMS instances"},
      {84, "Reserved"},
      {85, "Too many links of tables"},
      {86, "Invalid link of tables"},
      {87, "Internal: context not selected"},
      {88, "Internal: virt.file item zero length"},
      {89, "Bad heap block"},
      {90, "Heap block already freed"},
      {91, "Heap corrupted"},
      {92, "Domain of field value in table const part"},
      {93, "Non canonized NULL value in table const part"},
      {94, "Strange surrogate value in table const part"},
      {95, "Domain of field value in table log"},
      {96, "Non canonized NULL value in table log"},
      {97, "Strange surrogate value in table log"},
      {98, "DPMI server failure"},
      {99, "Invalid Windows version"},
      {100, "Records locked twice"},
      {101, "Unknown completion code"},
};

TEST(MessagesTest, EveryCompletionCodeTextIsExact) {
  // The static_assert pins the list at 101 entries, so a dropped line fails the build instead of
  // leaving a code unchecked.
  static_assert(std::size(kCodeTexts) == 101);
  for (const NumberedText& c : kCodeTexts) {
    SCOPED_TRACE(c.n);
    EXPECT_EQ(CodeText(c.n), c.text);
    // CodeText must give the same text for a code with either sign.
    EXPECT_EQ(CodeText(-c.n), c.text);
  }
  // Code 0 has no text.
  EXPECT_EQ(CodeText(0), "");
  // Numbers past the list give the text of code 101.
  EXPECT_EQ(CodeText(150), "Unknown completion code");
}

// Listed in two columns, 1..44 beside 45..88, only for layout; the loop does not depend on the
// order.
constexpr NumberedText kSystemTexts[] = {
      {1, "Invalid function number"}, {45, "DOS code 2Dh"},
      {2, "File not found"}, {46, "DOS code 2Eh"},
      {3, "Path not found"}, {47, "DOS code 2Fh"},
      {4, "No handle available"}, {48, "DOS code 30h"},
      {5, "Access denied"}, {49, "DOS code 31h"},
      {6, "Invalid handle"}, {50, "Network request not supported"},
      {7, "Memory control blocks destroyed"}, {51, "Remote computer not listening"},
      {8, "Insufficient memory"}, {52, "Duplicate name on network"},
      {9, "Invalid memory block address"}, {53, "Network name not found"},
      {10, "Invalid environment"}, {54, "Network busy"},
      {11, "Invalid format"}, {55, "Network device no longer exists"},
      {12, "Invalid access code"}, {56, "Net BIOS command limit exceeded"},
      {13, "Invalid data"}, {57, "Network adapter hardware error"},
      {14, "Disk full ?"}, {58, "Incorrect response from network"},
      {15, "Invalid drive specification"}, {59, "Unexpected network error"},
      {16, "Attempt to remove the current directory"}, {60, "Incompatible remote adapter"},
      {17, "Not same device"}, {61, "Print queue full"},
      {18, "No more files"}, {62, "Not enough space for print file"},
      {19, "Disk write-protected"}, {63, "Print file was deleted"},
      {20, "Unknown unit"}, {64, "Network name was deleted"},
      {21, "Drive not ready"}, {65, "Access denied"},
      {22, "Unknown command"}, {66, "Network device type incorrect"},
      {23, "Disk data error (CRC)"}, {67, "Network name not found"},
      {24, "Bad request structure length"}, {68, "Network name limit exceeded"},
      {25, "Seek error"}, {69, "Net BIOS session limit exceeded"},
      {26, "Unknown media type"}, {70, "Temporarily paused"},
      {27, "Sector not found"}, {71, "Network request not accepted"},
      {28, "Printer out of paper"}, {72, "Print or disk redirection paused"},
      {29, "Write fault"}, {73, "DOS code 49h"},
      {30, "Read fault"}, {74, "DOS code 4Ah"},
      {31, "General failure"}, {75, "DOS code 4Bh"},
      {32, "File is being used at network"}, {76, "DOS code 4Ch"},
      {33, "File locking violation"}, {77, "DOS code 4Dh"},
      {34, "Invalid disk change"}, {78, "DOS code 4Eh"},
      {35, "FCB unavailable"}, {79, "DOS code 4Fh"},
      {36, "Too many files opened for sharing"}, {80, "File exists"},
      {37, "Interrupted by User"}, {81, "Reserved"},
      {38, "Reached end of file"}, {82, "Cannot make directory entry"},
      {39, "Unexpected end of file"}, {83, "Critical-error interrupt failure"},
      {40, "Network timeout is over"}, {84, "Too many redirections"},
      {41, "DOS code 29h"}, {85, "Duplicate redirection"},
      {42, "DOS code 2Ah"}, {86, "Invalid password"},
      {43, "DOS code 2Bh"}, {87, "Invalid parameter"},
      {44, "DOS code 2Ch"}, {88, "Network device fault"},
};

TEST(MessagesTest, EverySystemErrorTextIsExact) {
  // One entry for each code 1..88, so every text in the table is checked.
  static_assert(std::size(kSystemTexts) == 88);
  for (const NumberedText& c : kSystemTexts) {
    SCOPED_TRACE(c.n);
    EXPECT_EQ(SystemErrorText(c.n), c.text);
  }
  // Entry 0 exists but is refused like the out-of-range codes.
  EXPECT_EQ(SystemErrorText(0), "");
  // 89 is the first code past the table.
  EXPECT_EQ(SystemErrorText(89), "");
  EXPECT_EQ(SystemErrorText(95), "");
  // A code far past the table gives the same empty view.
  EXPECT_EQ(SystemErrorText(1002), "");
}

TEST(MessagesTest, OperationTextsEndInALineBreak) {
  const char* expected[] = {
      "Seeking the file:\n",  "Reading the file:\n", "Writing the file:\n",
      "Creation the file:\n", "Deleting the file:\n", "Opening the file:\n",
      "Closing the file:\n",  "Flushing the file:\n", "Renaming the file:\n",
      "Creating the directory:\n", "Locking the file:\n"};
  // Checks each of 0..10, including the trailing line break that IoMessage relies on.
  for (int op = 0; op <= 10; ++op) EXPECT_EQ(OperationText(op), expected[op]) << op;
  EXPECT_EQ(OperationText(11), "");
  // A negative operation is refused, not used as an index.
  EXPECT_EQ(OperationText(-1), "");
}

TEST(MessagesTest, IoMessageHasThreeLines) {
  // Operation 1 with code 5 gives three lines: operation text, the full path, and "Access denied".
  EXPECT_EQ(IoMessage(1, 5, "/data/klient.ndt"), "Reading the file:\n/data/klient.ndt\nAccess denied");
  // A system code without a text leaves the last line empty.
  EXPECT_EQ(IoMessage(2, 95, "x.tmp"), "Writing the file:\nx.tmp\n");
  // Code 1002 lies far past the table and behaves like 95.
  EXPECT_EQ(IoMessage(1, 1002, "x.tmp"), "Reading the file:\nx.tmp\n");
}

TEST(MessagesTest, InformationTextsTakeArgumentsInReverseOrder) {
  const char* table = "PROBLEM";
  // The arguments run c, b, a: the first %ld prints 120, the second prints 7, and %s reads a as
  // the pointer to "PROBLEM".
  EXPECT_EQ(FormatInfo(4, reinterpret_cast<intptr_t>(table), 7, 120),
            "120 key(s) indexed.\n7 denyed record(s) out to table PROBLEM");
  // Message 1 has two %ld and no %s, so c = 12 fills the first and b = 30 the second; a is never
  // read.
  EXPECT_EQ(FormatInfo(1, 0, 30, 12),
            "It's needed about 12 Kb work disk\n and 30 Kb temp.disk avaliable space");
  // A text without conversions comes out unchanged, whatever the arguments.
  EXPECT_EQ(FormatInfo(2, 0, 0, 0), "Success. No key found");
  // A zero a makes %s append nothing, so the last line ends in "Element name ".
  EXPECT_EQ(FormatInfo(5, 0, 3, 2),
            "2 key element type changed.\n3 denyed records found.\nElement name ");
  // 15 is one past the 0..14 range, so the result is empty.
  EXPECT_EQ(FormatInfo(15, 0, 0, 0), "");
}

TEST(MessagesTest, ProgressTitles) {
  // Kind 0's %s is replaced by the name in the middle of the title.
  EXPECT_EQ(ProgressTitle(0, "KLIENT"), "Table KLIENT data processing . . .");
  // Kind 15 is the last valid entry.
  EXPECT_EQ(ProgressTitle(15, "K1"), "Index for K1 verifying . . .");
  EXPECT_EQ(ProgressTitle(5, "KLIENT"), "KLIENT");   // no title of its own
  // A kind outside 0..15 also falls back to the bare name.
  EXPECT_EQ(ProgressTitle(40, "KLIENT"), "KLIENT");
  // A null name leaves the %s position empty, so two spaces meet.
  EXPECT_EQ(ProgressTitle(1, nullptr), "Key field  indexing . . .");
}

TEST(MessagesTest, CaptionsAndBufferCopies) {
  EXPECT_EQ(kMessageCaption, "DLL Norvex message");
  // The I/O error caption must equal the literal text of completion code 1.
  EXPECT_EQ(IoErrorCaption(), "Norvex IO error");
  char buf[8];
  // An 8-byte buffer holds 7 characters plus the terminator.
  EXPECT_STREQ(CopyToBuffer("Not enough memory", buf, sizeof buf), "Not eno");
  // An empty text still writes the terminator.
  EXPECT_STREQ(CopyToBuffer("", buf, sizeof buf), "");
  // The buffer is primed with 'x' so the next check can show that size 0 writes nothing.
  buf[0] = 'x';
  CopyToBuffer("abc", buf, 0);
  EXPECT_EQ(buf[0], 'x');
}

}  // namespace
}  // namespace nx
