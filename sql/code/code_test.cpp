#include <gtest/gtest.h>

#include <set>
#include <string>

#include "sql/code/disasm.h"
#include "sql/code/opcodes.h"
#include "sql/code/statement.h"

namespace nx::sql {
namespace {

TEST(OpcodeTest, TableLengthsAndNames) {
  struct Case {
    int code;
    int length;
    const char* name;
  } cases[] = {
      {0, 1, "End"},          {1, 3, "PushVar"},       {2, 5, "Field"},     {4, 3, "Int"},
      {5, 3, "String"},       {23, 1, "Assign"},       {24, 3, "Jump"},     {26, 3, "JumpFalse"},
      {40, 7, "CreateTable"}, {41, 9, "InsertValues"}, {42, 9, "Update"},   {44, 5, "Delete"},
      {48, 5, "Rename"},      {52, 9, "InsertQuery"},  {65, 5, "Max"},      {69, 5, "Count"},
      {70, 3, "Date"},        {71, 7, "Query"},        {73, 9, "Real"},     {76, 4, "CallVar"},
      {78, 7, "Results"},     {85, 7, "Begin"},        {90, 5, "LinkMode"}, {93, 3, "AndGroup"},
      {102, 4, "Call"},       {105, 9, "UnionPart"},   {106, 3, "Cursno"},  {107, 1, "AndNext"},
  };
  for (const Case& c : cases) {
    const OpInfo* info = FindOp(static_cast<uint8_t>(c.code));
    ASSERT_NE(info, nullptr) << c.code;
    EXPECT_EQ(info->length, c.length) << c.code;
    EXPECT_EQ(info->name, c.name) << c.code;
  }
  // Bytes that are no instruction.
  for (int code : {3, 11, 15, 22, 25, 27, 28, 31, 50, 55, 60, 61, 75, 89, 103, 104, 108, 255}) {
    EXPECT_EQ(FindOp(static_cast<uint8_t>(code)), nullptr) << code;
  }
  std::set<std::string_view> names;
  for (int code = 0; code < 256; ++code) {
    if (const OpInfo* info = FindOp(static_cast<uint8_t>(code))) {
      EXPECT_TRUE(names.insert(info->name).second) << info->name;
      EXPECT_FALSE(info->doc.empty()) << info->name;
    }
  }
}

TEST(DisassemblerTest, DamagedAreasNeverReadOutside) {
  // A descriptor that points past the constants, a fragment without END, an
  // unknown opcode, a string offset outside the area, a truncated operand.
  CompiledStatement s;
  s.code = {71,  0x40, 0x00, 0xFF, 0xFF, 0, 0,  // query @64: outside
            51,  0x00, 0x00,                    // search @0: fragment without END
            5,   0x10, 0x00,                    // string @16: outside
            200,                                // unknown
            4,   1};                            // truncated
  s.constants = {2, 0, 0, 1, 0};
  s.strings = {3, 'a', 'b', 'c', 0};
  const std::string listing = Disassemble(s);
  EXPECT_NE(listing.find("descriptor ?"), std::string::npos) << listing;
  EXPECT_NE(listing.find("? fragment without END"), std::string::npos) << listing;
  EXPECT_NE(listing.find("String ?"), std::string::npos) << listing;
  EXPECT_NE(listing.find("?200"), std::string::npos) << listing;
}

TEST(DisassemblerTest, SelfReferenceIsBounded) {
  // A descriptor whose where fragment searches a fragment that runs the same
  // descriptor again: the listing stops at its depth limit.
  CompiledStatement s;
  s.code = {45, 0, 0, 30, 0};  // exists-query @0
  // descriptor at 0: select -1, 0, tables -1, 0, where @16, -1, 0, -1
  s.constants = {0xFF, 0xFF, 0, 0,    0xFF, 0xFF, 0, 0, 16, 0, 0xFF,
                 0xFF, 0,    0, 0xFF, 0xFF, 45,   0, 0, 0};  // fragment at 16: exists-query @0, END
  const std::string listing = Disassemble(s);
  EXPECT_LT(listing.size(), 100000u);
  EXPECT_NE(listing.find("0003 Stop"), std::string::npos);
}

}  // namespace
}  // namespace nx::sql
