// Golden statement code: for every statement form, every expression grammar
// and the workshop desk's statements, the three areas equal bytes worked out
// by hand from the layout rules (see statement.h and opcodes.h), and the
// listing reads as expected where one is given.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "sql/code/disasm.h"
#include "sql/lex/cp866.h"
#include "sql/parse/compile.h"
#include "sql/parse/golden_util.h"

namespace nx::sql {
namespace {

using testing::Enc;
using testing::R;
using testing::Strs;
using testing::W;

// A golden case. Its text is compiled with its options and a Recorder. The code, constants and
// strings areas must then equal the expected bytes exactly, the disassembly must equal listing
// when one is given, and the recorder must hold declared. W stands for a two-byte word, as the
// offsets show: an Update with four word operands starts at 0000 and the next instruction at 0009.
struct Case {
  const char* name;
  // The text is converted to code page 866 before compiling, so each Cyrillic letter takes one
  // byte in the strings area.
  const char* text;  // UTF-8; compiled as 866
  // Wrapped in CompileOptions; only 0, 1 and 2 occur in the cases below.
  uint32_t options;
  std::vector<uint8_t> code;
  std::vector<uint8_t> constants;
  std::vector<uint8_t> strings;
  // The listing has one line per instruction, each prefixed with its code offset. The constant
  // fragments an instruction refers to are indented beneath it, with their own constants-area
  // offsets.
  const char* listing;  // nullptr: bytes only
  // The names expected through DeclareVariable, in order. The default is empty, so a case without
  // var also checks that nothing is declared.
  std::vector<std::string> declared = {};
};

// Keeps every name handed to DeclareVariable, repeats included, so a test sees each declaration
// the compiler reports.
class Recorder : public CompileEnvironment {
 public:
  // emplace_back builds a std::string from the view, so the recorded name stays valid after
  // Compile returns.
  void DeclareVariable(std::string_view name) override { names.emplace_back(name); }
  // Names in code page 866 without the @, as the interface hands them; the cases compare only
  // ASCII names.
  std::vector<std::string> names;
};

// The stock scripts of the workshop desk, exactly as the desk sends them.
constexpr const char* kStockDecrement =
    "\nvar err;\nupdate detal\nset Detal_skld = Detal_skld-1\nwhere recno = :OLD_recno; \n"
    "       @err = lastnxerr(); \n\t       if (@err == 0) @err = lastsqlerr();\n"
    "\t       if (@err == 0) { \n\t\t @err = lastnxerr();\n"
    "\t\t if (@err == 0) @err = lastsqlerr();\n\t       };\n\t       retcode(@err);\n"
    "fix detal;\nselect * from detal;\n";
// Differs from kStockDecrement only in the + of the set clause. S5 and S6 therefore share the code
// and strings areas and differ in one constants byte.
constexpr const char* kStockIncrement =
    "\nvar err;\nupdate detal\nset Detal_skld = Detal_skld+1\nwhere recno = :OLD_recno; \n"
    "       @err = lastnxerr(); \n\t       if (@err == 0) @err = lastsqlerr();\n"
    "\t       if (@err == 0) { \n\t\t @err = lastnxerr();\n"
    "\t\t if (@err == 0) @err = lastsqlerr();\n\t       };\n\t       retcode(@err);\n"
    "fix detal;\nselect * from detal;\n";

// The code area of both stock scripts: update, the error checks, fix, select.
std::vector<uint8_t> StockCode() {
  // Jump targets are absolute code offsets. Each if skips to the offset after its body, and the
  // inner if of the braced block also skips to 0075, because both bodies end there. The word after
  // PushVar, here 38, is a strings-area offset: with one byte before each text and a NUL after it,
  // 'detal' sits at 1, 'Detal_skld' at 8, 'recno' at 20, 'OLD_recno' at 27 and 'err' at 38.
  return Enc({42,  W(0),  W(14), W(1),   W(35),             // 0000 update
              102, W(53), 0,     1,      W(38), 23, 39,     // 0009 @err = lastnxerr();
              1,   W(38), 4,     W(0),   16,    26, W(37),  // 0018 if (@err == 0)
              102, W(54), 0,     1,      W(38), 23, 39,     // 0028   @err = lastsqlerr();
              1,   W(38), 4,     W(0),   16,    26, W(75),  // 0037 if (@err == 0) {
              102, W(53), 0,     1,      W(38), 23, 39,     // 0047   @err = lastnxerr();
              1,   W(38), 4,     W(0),   16,    26, W(75),  // 0056   if (@err == 0)
              102, W(54), 0,     1,      W(38), 23, 39,     // 0066     @err = lastsqlerr(); }
              1,   W(38), 102,   W(103), 1,     39,         // 0075 retcode(@err);
              82,  W(1),                                    // 0083 fix detal;
              71,  W(59), W(-1), W(0),                      // 0086 select * from detal;
              30,  0});
}

// step_op is the operator byte of the set value: 8 for the decrement, 7 for the increment, which
// the listings show as Sub and Add. The set list at 14 pairs the field-name string word with the
// fragment offset, the two words Update reads at set_list + 4 * i and + 2. The update's descriptor
// at 35 points to the where part at 28; the select's descriptor at 59 points to the list at 53 and
// the table list at 55.
std::vector<uint8_t> StockConstants(int step_op) {
  return Enc({W(1),  W(-1),                                              // 0 table entry detal
              2,     W(0),  W(8),  4,    W(1),  step_op, 0,              // 4 Detal_skld -/+ 1
              W(8),  W(4),                                               // 14 set list
              2,     W(0),  W(20), 1,    W(27), 16,      0,              // 18 recno = :OLD_recno
              51,    W(18), 93,    W(1), 0,                              // 28 where
              W(-1), W(0),  W(0),  W(1), W(28), W(-1),   W(0), W(-1),    // 35 descriptor
              62,    0,                                                  // 51 all fields
              W(51),                                                     // 53 select list
              W(1),  W(-1),                                              // 55 table list
              W(53), W(0),  W(55), W(1), W(-1), W(-1),   W(0), W(-1)});  // 59 descriptor
}

// Both stock scripts share this listing; %s holds the step operator's name. Indented lines are
// constants fragments, so the nested 0004 to 0012 lie in the constants area, while the top-level
// 0009 onward lie in the code area.
constexpr const char* kStockListing = R"(0000 Update @0 @14 1 @35
  table: 'detal'
  set 'Detal_skld' = @4
    0004 Field 0 'Detal_skld'
    0009 Int 1
    0012 %s
  from @0: 'detal'
  where @28:
    0028 Search @18
      0018 Field 0 'recno'
      0023 PushVar 'OLD_recno'
      0026 Eq
    0031 AndGroup 1
0009 Call lastnxerr 0
0013 PushVar 'err'
0016 Assign
0017 Pop
0018 PushVar 'err'
0021 Int 0
0024 Eq
0025 JumpFalse ->37
0028 Call lastsqlerr 0
0032 PushVar 'err'
0035 Assign
0036 Pop
0037 PushVar 'err'
0040 Int 0
0043 Eq
0044 JumpFalse ->75
0047 Call lastnxerr 0
0051 PushVar 'err'
0054 Assign
0055 Pop
0056 PushVar 'err'
0059 Int 0
0062 Eq
0063 JumpFalse ->75
0066 Call lastsqlerr 0
0070 PushVar 'err'
0073 Assign
0074 Pop
0075 PushVar 'err'
0078 Call retcode 1
0082 Pop
0083 Fix 'detal'
0086 Query @59 -1 0
  select @53:
    0051 AllFields
  from @55: 'detal'
0093 Stop
0094 End
)";

// Fills the single placeholder with the step operator's name, Sub or Add.
std::string StockListing(const char* step) {
  std::string listing = kStockListing;
  listing.replace(listing.find("%s"), 2, step);
  return listing;
}

// Select * from one table with one where predicate: S2, S3, S4.
std::vector<uint8_t> OnePredicateConstants(int field, int value, int op) {
  // Constants for a select * on one table with one predicate, shared by S2, S3 and S4. field and
  // value are the strings offsets of the field name and the compared text; op is the comparison
  // byte, 16 listed as Eq and 74 as LikeCase. The layout is fixed: all-fields at 0, list at 2,
  // tables at 4, predicate at 8, where at 18, descriptor at 25. In S3, 'detal' occupies 1 to 5
  // with its NUL at 6, so 'Detal' is at 8 and the value at 15.
  return Enc({62,   0,    W(0),     W(1), W(-1),               // 0 all, 2 list, 4 tables
              2,    W(0), W(field), 5,    W(value), op,    0,  // 8 predicate
              51,   W(8), 93,       W(1), 0,                   // 18 where
              W(2), W(0), W(4),     W(1), W(18),    W(-1), W(0), W(-1)});  // 25 descriptor
}
// A single Query on the descriptor at 25, then Stop and End; it matches every
// OnePredicateConstants layout.
const std::vector<uint8_t> kOnePredicateCode = Enc({71, W(25), W(-1), W(0), 30, 0});

// Three groups: the desk's statements, the statement forms and the expression grammars. Cyrillic
// counts one byte per letter: in S8_ModifyClient, 'Москвич' takes seven bytes from 34 with its NUL
// at 41, so 'recno' lands at 43, as its predicate word says. Option 1 is given where keywords are
// Russian or names capitalised, option 2 in CreateTableSqlTypes, and 0 elsewhere.
const Case kCases[] = {
    // ---- The workshop desk's statements ----
    {"S1_ClientTotal", "select sum(Summa)\n from statist\n where Id = '000123';", 0,
     Enc({71, W(29), W(-1), W(0), 30, 0}),
     Enc({68,   W(0),  W(1),  0,                                  // 0 item sum(Summa)
          W(0),                                                   // 6 select list
          W(8), W(-1),                                            // 8 table list
          2,    W(0),  W(17), 5,    W(21), 16,    0,              // 12 Id = '000123'
          51,   W(12), 93,    W(1), 0,                            // 22 where
          W(6), W(1),  W(8),  W(1), W(22), W(-1), W(0), W(-1)}),  // 29 descriptor
     Strs({"Summa", "statist", "Id", "000123"}),
     R"(0000 Query @29 -1 0
  select @6 n=1:
    item @0
      0000 Sum 0 'Summa'
  from @8: 'statist'
  where @22:
    0022 Search @12
      0012 Field 0 'Id'
      0017 String '000123'
      0020 Eq
    0025 AndGroup 1
0007 Stop
0008 End
)"},
    {"S2_WorkByName", "select * from rabota where Rabota = 'Замена масла';", 0, kOnePredicateCode,
     OnePredicateConstants(9, 17, 16), Strs({"rabota", "Rabota", "Замена масла"}),
     R"(0000 Query @25 -1 0
  select @2:
    0000 AllFields
  from @4: 'rabota'
  where @18:
    0018 Search @8
      0008 Field 0 'Rabota'
      0013 String 'Замена масла'
      0016 Eq
    0021 AndGroup 1
0007 Stop
0008 End
)"},
    {"S3_PartByName", "select * from detal where Detal = 'Фильтр масляный';", 0, kOnePredicateCode,
     OnePredicateConstants(8, 15, 16), Strs({"detal", "Detal", "Фильтр масляный"}), nullptr},
    {"S4_PartByPrefix", "select * from detal where Detal likecase 'Фильтр*';", 0, kOnePredicateCode,
     OnePredicateConstants(8, 15, 74), Strs({"detal", "Detal", "Фильтр*"}),
     R"(0000 Query @25 -1 0
  select @2:
    0000 AllFields
  from @4: 'detal'
  where @18:
    0018 Search @8
      0008 Field 0 'Detal'
      0013 String 'Фильтр*'
      0016 LikeCase
    0021 AndGroup 1
0007 Stop
0008 End
)"},
    {"S5_StockDecrement",
     kStockDecrement,
     0,
     StockCode(),
     StockConstants(8),
     Strs({"detal", "Detal_skld", "recno", "OLD_recno", "err"}),
     nullptr,
     {"err"}},
    {"S6_StockIncrement",
     kStockIncrement,
     0,
     StockCode(),
     StockConstants(7),
     Strs({"detal", "Detal_skld", "recno", "OLD_recno", "err"}),
     nullptr,
     {"err"}},
    {"S7_AllWorks", "select * from rabota;", 0, Enc({71, W(8), W(-1), W(0), 30, 0}),
     Enc({62, 0, W(0), W(1), W(-1), W(2), W(0), W(4), W(1), W(-1), W(-1), W(0), W(-1)}),
     Strs({"rabota"}),
     R"(0000 Query @8 -1 0
  select @2:
    0000 AllFields
  from @4: 'rabota'
0007 Stop
0008 End
)"},
    {"S8_InsertClosedOrder",
     "fix statist; insert into statist (Nar, Id, Gos_nr, Avto, Rab, Zap, Summa, Dat, Time, "
     "Master) values(12, '123456', 'А123ВС77', 'Лада 2107', 1500.5, 2300, 3800.5, $15-06-2024, "
     "'14:30:00', 'Иванов') ; retcode(recnu());",
     0, Enc({82,    W(1),  // 0000 fix statist
             4,     W(12),     5,      W(69),   5,      W(77),     5,     W(87),  // 0003 values
             73,    R(1500.5), 4,      W(2300), 73,     R(3800.5), 70,    W(45457), 5,
             W(98), 5,         W(108), 41,      W(1),   W(0),      W(10), W(10),  // 0045 insert
             38,    W(10),                                              // 0054 pop the values
             102,   W(126),    0,      102,     W(103), 1,         39,  // 0057 retcode(recnu())
             30,    0}),
     Enc({W(10), W(15), W(19), W(27), W(33), W(38), W(43), W(50), W(55), W(61)}),
     Strs({"statist", "Nar", "Id", "Gos_nr", "Avto", "Rab", "Zap", "Summa", "Dat", "Time", "Master",
           "123456", "А123ВС77", "Лада 2107", "14:30:00", "Иванов"}),
     R"(0000 Fix 'statist'
0003 Int 12
0006 String '123456'
0009 String 'А123ВС77'
0012 String 'Лада 2107'
0015 Real 1500.5
0024 Int 2300
0027 Real 3800.5
0036 Date 45457 (15-06-2024)
0039 String '14:30:00'
0042 String 'Иванов'
0045 InsertValues 'statist' @0 10 10
  names: 'Nar' 'Id' 'Gos_nr' 'Avto' 'Rab' 'Zap' 'Summa' 'Dat' 'Time' 'Master'
0054 PopN 10
0057 Call recnu 0
0061 Call retcode 1
0065 Pop
0066 Stop
0067 End
)"},
    {"S8_ModifyClient",
     "fix klient; update klient set Id_tel = '123-45-67', Avto = 'Москвич'  where recno = 17; "
     "retcode(0);",
     0, Enc({82, W(1), 42, W(0), W(12), W(2), W(37), 4, W(0), 102, W(103), 1, 39, 30, 0}),
     Enc({W(1),  W(-1),                                            // 0 table entry
          5,     W(17), 0,     5,    W(34), 0,                     // 4, 8 values
          W(9),  W(4),  W(28), W(8),                               // 12 set list
          2,     W(0),  W(43), 4,    W(17), 16,    0,              // 20 recno = 17
          51,    W(20), 93,    W(1), 0,                            // 30 where
          W(-1), W(0),  W(0),  W(1), W(30), W(-1), W(0), W(-1)}),  // 37 descriptor
     Strs({"klient", "Id_tel", "123-45-67", "Avto", "Москвич", "recno"}), nullptr},
    {"S8_DeleteClient", "fix klient; delete from klient where recno = 17; retcode(long(0));", 0,
     Enc({82, W(1), 44, W(0), W(21), 4, W(0), 102, W(24), 1, 102, W(103), 1, 39, 30, 0}),
     Enc({W(1), W(-1), 2, W(0),  W(9), 4,    W(17), 16,    0,     51,   W(4),
          93,   W(1),  0, W(-1), W(0), W(0), W(1),  W(14), W(-1), W(0), W(-1)}),
     Strs({"klient", "recno"}),
     R"(0000 Fix 'klient'
0003 Delete @0 @21
  table: 'klient'
  from @0: 'klient'
  where @14:
    0014 Search @4
      0004 Field 0 'recno'
      0009 Int 17
      0012 Eq
    0017 AndGroup 1
0008 Int 0
0011 Call long 1
0015 Call retcode 1
0019 Pop
0020 Stop
0021 End
)"},

    // ---- Statement forms ----
    {"SelectJoinGroupHavingOrder",
     "select k.Id, sum(s.Summa) from klient k, statist s where k.Id = s.Id group by k.Id "
     "having sum(s.Summa) > 1000 order by k.Id desc;",
     0, Enc({71, W(57), W(73), W(1), 30, 0}),
     Enc({2,     W(0),  W(4),  0,                                  // 0 k.Id
          68,    W(1),  W(11), 0,                                  // 6 sum(s.Summa)
          W(0),  W(6),                                             // 12 select list
          W(18), W(1),  W(26), W(8),                               // 16 tables
          2,     W(0),  W(4),  2,    W(1),    W(4),  101,  0,      // 24 k.Id = s.Id
          63,    W(24), 93,    W(1), 0,                            // 36 where
          W(0),  W(4),                                             // 43 group by
          68,    W(1),  W(11), 4,    W(1000), 19,    0,            // 47 having
          W(12), W(2),  W(16), W(2), W(36),   W(43), W(1), W(47),  // 57 descriptor
          W(0),  W(4),  W(1)}),                                    // 73 order by
     Strs({"k", "Id", "s", "Summa", "klient", "statist"}),
     R"(0000 Query @57 @73 1
  select @12 n=2:
    item @0
      0000 Field 0 'Id'
    item @6
      0006 Sum 1 'Summa'
  from @16: 'klient' 'k', 'statist' 's'
  where @36:
    0036 Link @24
      0024 Field 0 'Id'
      0029 Field 1 'Id'
      0034 InnerLink
    0039 AndGroup 1
  group @43: 0.'Id'
  having @47:
    0047 Sum 1 'Summa'
    0052 Int 1000
    0055 Gt
  order 0.'Id' desc
0007 Stop
0008 End
)"},
    {"SelectUnion",
     "select Id from klient union select Id from statist union select Nar from statist;", 0,
     Enc({71,   W(12), W(-1), W(0),  78,    W(-1), W(-1), W(0), 105, W(-1), W(-1),
          W(0), W(40), 105,   W(-1), W(-1), W(0),  W(68), 92,   30,  0}),
     Enc({2,     W(0),  W(1),  0,     W(0), W(5),  W(-1), W(6),  W(1),  W(8),  W(1),  W(-1),
          W(-1), W(0),  W(-1), 2,     W(0), W(1),  0,     W(28), W(13), W(-1), W(34), W(1),
          W(36), W(1),  W(-1), W(-1), W(0), W(-1), 2,     W(0),  W(22), 0,     W(56), W(13),
          W(-1), W(62), W(1),  W(64), W(1), W(-1), W(-1), W(0),  W(-1)}),
     Strs({"Id", "klient", "statist", "Nar"}),
     R"(0000 Query @12 -1 0
  select @6 n=1:
    item @0
      0000 Field 0 'Id'
  from @8: 'klient'
0007 Results -1 -1 0
0014 UnionPart -1 -1 0 @40
  select @34 n=1:
    item @28
      0028 Field 0 'Id'
  from @36: 'statist'
0023 UnionPart -1 -1 0 @68
  select @62 n=1:
    item @56
      0056 Field 0 'Nar'
  from @64: 'statist'
0032 EndUnion
0033 Stop
0034 End
)"},
    {"SelectAssignsVariable", "select @n = count(*), Id from klient;", 0,
     Enc({71, W(20), W(-1), W(0), 84, 30, 0}),
     Enc({72,   1,     W(1),  23,   0,     2,    W(0),  W(4),  0,    W(0), W(6),
          W(8), W(-1), W(12), W(2), W(16), W(1), W(-1), W(-1), W(0), W(-1)}),
     Strs({"n", "Id", "klient"}), nullptr},
    {"InsertValues", "insert into detal (Detal, Detal_pr) values ('Болт', -2.5);", 0,
     Enc({5, W(25), 73, R(-2.5), 41, W(1), W(0), W(2), W(2), 38, W(2), 30, 0}), Enc({W(8), W(15)}),
     Strs({"detal", "Detal", "Detal_pr", "Болт"}), nullptr},
    {"InsertQuery", "insert in arch select * from statist where Dat < $1-1-2000;", 0,
     Enc({52, W(1), W(-1), W(-1), W(25), 30, 0}),
     Enc({62,   0,  W(0), W(7), W(-1), 2,    W(0), W(16), 70,    W(36525), 18,   0,    51,
          W(8), 93, W(1), 0,    W(2),  W(0), W(4), W(1),  W(18), W(-1),    W(0), W(-1)}),
     Strs({"arch", "statist", "Dat"}), nullptr},
    {"UpdateWithAlias",
     "update detal as d set Detal_pr = d.Detal_pr * 2, 'Detal' = upper(Detal) "
     "where Detal_skld <= 0;",
     0, Enc({42, W(0), W(24), W(2), W(49), 30, 0}),
     Enc({W(1),  W(8),                                              // 0 table entry
          2,     W(0),  W(11), 4,     W(2),  9,     0,              // 4 d.Detal_pr * 2
          2,     W(0),  W(21), 102,   W(93), 1,     0,              // 14 upper(Detal)
          W(11), W(4),  W(21), W(14),                               // 24 set list
          2,     W(0),  W(28), 4,     W(0),  20,    0,              // 32 Detal_skld <= 0
          51,    W(32), 93,    W(1),  0,                            // 42 where
          W(-1), W(0),  W(0),  W(1),  W(42), W(-1), W(0), W(-1)}),  // 49 descriptor
     Strs({"detal", "d", "Detal_pr", "Detal", "Detal_skld"}), nullptr},
    {"DeleteAndDropFrom", "delete from detal where Detal_skld between 1 and 5; drop from detal d;",
     0, Enc({44, W(0), W(24), 44, W(40), W(44), 30, 0}),
     Enc({W(1),  W(-1),                                             // 0 table entry
          2,     W(0),  W(8),  4,    W(1),  4,     W(5), 56,    0,  // 4 between 1 and 5
          51,    W(4),  93,    W(1), 0,                             // 17 where
          W(-1), W(0),  W(0),  W(1), W(17), W(-1), W(0), W(-1),     // 24 descriptor
          W(1),  W(20),                                             // 40 table entry detal d
          W(-1), W(0),  W(40), W(1), W(-1), W(-1), W(0), W(-1)}),   // 44 descriptor
     Strs({"detal", "Detal_skld", "d"}), nullptr},
    {"CreateTable",
     "create table parts (n char, m char(20) key, k int autoinc null, u long unique not null, "
     "s float surrogate nonkey);",
     0, Enc({40, W(1), W(0), W(5), 30, 0}),
     Enc({W(8), W(0),   W(1),  W(0), W(11), W(0), W(20), W(1), W(14), W(3),
          W(2), W(192), W(17), W(7), W(4),  W(2), W(20), W(9), W(4),  W(0)}),
     Strs({"parts", "n", "m", "k", "u", "s"}),
     R"(0000 CreateTable 'parts' @0 5
  field 'n' type 0 length 1 attribute 0
  field 'm' type 0 length 20 attribute 1
  field 'k' type 3 length 2 attribute 192
  field 'u' type 7 length 4 attribute 2
  field 's' type 9 length 4 attribute 0
0007 Stop
0008 End
)"},
    {"CreateTableSqlTypes", "create t (a varchar(10), b text, c int, d money);", 2,
     Enc({40, W(1), W(0), W(4), 30, 0}),
     Enc({W(4), W(0), W(10), W(0), W(7), W(0), W(1024), W(0), W(10), W(7), W(4), W(0), W(13), W(10),
          W(8), W(0)}),
     Strs({"t", "a", "b", "c", "d"}), nullptr},
    {"CreateIndex",
     "create index detal;",
     0,
     Enc({49, W(1), 30, 0}),
     {},
     Strs({"detal"}),
     "0000 BuildIndex 'detal'\n0003 Stop\n0004 End\n"},
    {"DropForms",
     "drop table t; drop index t; drop diff t; drop t;",
     0,
     Enc({43, W(1), 47, W(1), 81, W(1), 43, W(1), 30, 0}),
     {},
     Strs({"t"}),
     "0000 DropTable 't'\n0003 DropIndex 't'\n0006 DropDiff 't'\n0009 DropTable 't'\n"
     "0012 Stop\n0013 End\n"},
    {"Rename",
     "rename table a to b; rename a b;",
     0,
     Enc({48, W(1), W(4), 48, W(1), W(4), 30, 0}),
     {},
     Strs({"a", "b"}),
     "0000 Rename 'a' 'b'\n0005 Rename 'a' 'b'\n0010 Stop\n0011 End\n"},
    {"TableStatements",
     "open table a; close a; fix a; fix all; pack table a;",
     0,
     Enc({46, W(1), 77, W(1), 82, W(1), 83, 97, W(1), 30, 0}),
     {},
     Strs({"a"}),
     "0000 OpenTable 'a'\n0003 CloseTable 'a'\n0006 Fix 'a'\n0009 FixAll\n0010 Pack 'a'\n"
     "0013 Stop\n0014 End\n"},
    {"Results", "results to table r (a, b); results r;", 0,
     Enc({78, W(1), W(0), W(2), 78, W(1), W(-1), W(0), 30, 0}), Enc({W(4), W(7)}),
     Strs({"r", "a", "b"}),
     "0000 Results 'r' @0 2\n  names: 'a' 'b'\n0007 Results 'r' -1 0\n0014 Stop\n0015 End\n"},
    {"Browse",
     "browse results; browse table a;",
     0,
     Enc({79, 80, W(1), 30, 0}),
     {},
     Strs({"a"}),
     "0000 BrowseResults\n0001 BrowseTable 'a'\n0004 Stop\n0005 End\n"},
    {"Transactions", "begin work t1 table a, b; commit work t1; rollback t1; begin work table a;",
     0, Enc({85, W(1), W(0), W(2), 86, W(1), 87, W(1), 85, W(11), W(4), W(1), 30, 0}),
     Enc({W(5), W(8), W(5)}), Strs({"t1", "a", "b", "work"}), nullptr},
    {"SetStatements",
     "set transtime; set transtime 10; set debug link nooptlink; set debug nolink optlink link;",
     0,
     Enc({88, W(5), 88, W(10), 90, W(8), W(1), 90, W(0), W(9), 30, 0}),
     {},
     {},
     "0000 TransTime 5\n0003 TransTime 10\n0006 LinkMode 8 1\n0011 LinkMode 0 9\n0016 Stop\n"
     "0017 End\n"},
    {"VarDeclaresAtCompileTime",
     "var a, @b;",
     0,
     Enc({30, 0}),
     {},
     {},
     "0000 Stop\n0001 End\n",
     {"a", "b"}},
    {"ControlFlow",
     "if (a > 1) ? a; else { b = 2; } while (b < 10) b = b + 1; quit;",
     0,
     Enc({1,  W(1), 4, W(1),  19, 26, W(17), 1,  W(1), 29, 24,    W(25),  // if / then
          4,  W(2), 1, W(4),  23, 39,                                     // 0017 else block
          1,  W(4), 4, W(10), 18, 26, W(50),                              // 0025 while
          1,  W(4), 4, W(1),  7,  1,  W(4),  23, 39,   24, W(25),         // 0035 body
          30, 30,   0}),
     {},
     Strs({"a", "b"}),
     R"(0000 PushVar 'a'
0003 Int 1
0006 Gt
0007 JumpFalse ->17
0010 PushVar 'a'
0013 Print
0014 Jump ->25
0017 Int 2
0020 PushVar 'b'
0023 Assign
0024 Pop
0025 PushVar 'b'
0028 Int 10
0031 Lt
0032 JumpFalse ->50
0035 PushVar 'b'
0038 Int 1
0041 Add
0042 PushVar 'b'
0045 Assign
0046 Pop
0047 Jump ->25
0050 Stop
0051 Stop
0052 End
)"},
    {"PrintSeveral",
     "? 1, 'x', -3;",
     0,
     Enc({4, W(1), 29, 5, W(1), 29, 4, W(-3), 29, 30, 0}),
     {},
     Strs({"x"}),
     nullptr},
    {"CaseFreeRussianKeywords", "ВЫБРАТЬ * ИЗ detal;", 1, Enc({71, W(8), W(-1), W(0), 30, 0}),
     Enc({62, 0, W(0), W(1), W(-1), W(2), W(0), W(4), W(1), W(-1), W(-1), W(0), W(-1)}),
     Strs({"detal"}), nullptr},

    {"CaseFreeTypeAndBuiltinNames", "CREATE TABLE t (a CHAR(3)); ? UPPER('x');", 1,
     Enc({40, W(1), W(0), W(1), 5, W(7), 102, W(93), 1, 29, 30, 0}), Enc({W(4), W(0), W(3), W(0)}),
     Strs({"t", "a", "x"}), nullptr},

    // ---- Expression grammars ----
    {"ScriptGrammar",
     "x = -5 + 2.5 * (y - 1) / z; ? not a and b or c <> 'q'; ? $29-2-2000; "
     "? count(select * from t); ? (select max(v) from t); @f(1, 2); x == 1;",
     0,
     Enc({4,  W(-5),    73, R(2.5), 1,  W(4),  4,     W(1), 8, 9,     1, W(7),  10, 7,  1,  W(1),
          23, 39,       1,  W(10),  14, 1,     W(13), 12,   1, W(16), 5, W(19), 17, 13, 29,  // 0030
          70, W(36584), 29,                                                                  // 0047
          95, W(8),     29,                                                                  // 0051
          94, W(36),    29,                                                                  // 0055
          4,  W(1),     4,  W(2),   76, W(28), 2,     39,                                    // 0059
          1,  W(1),     4,  W(1),   16, 39,                                                  // 0070
          30, 0}),
     Enc({62,   0,     W(0),  W(22), W(-1), W(2),  W(0),  W(4),
          W(1), W(-1), W(-1), W(0),  W(-1),  // 0..23
          65,   W(0),  W(25), 0,     W(24), W(22), W(-1), W(30),
          W(1), W(32), W(1),  W(-1), W(-1), W(0),  W(-1)}),
     Strs({"x", "y", "z", "a", "b", "c", "q", "t", "v", "f"}),
     R"(0000 Int -5
0003 Real 2.5
0012 PushVar 'y'
0015 Int 1
0018 Sub
0019 Mul
0020 PushVar 'z'
0023 Div
0024 Add
0025 PushVar 'x'
0028 Assign
0029 Pop
0030 PushVar 'a'
0033 Not
0034 PushVar 'b'
0037 And
0038 PushVar 'c'
0041 String 'q'
0044 Ne
0045 Or
0046 Print
0047 Date 36584 (29-02-2000)
0050 Print
0051 CountQuery @8
  select @2:
    0000 AllFields
  from @4: 't'
0054 Print
0055 ScalarQuery @36
  select @30 n=1:
    item @24
      0024 Max 0 'v'
  from @32: 't'
0058 Print
0059 Int 1
0062 Int 2
0065 CallVar 'f' 2
0069 Pop
0070 PushVar 'x'
0073 Int 1
0076 Eq
0077 Pop
0078 Stop
0079 End
)"},
    {"SelectListGrammar",
     "select -(a + 1) * 2, 'x', $1-3-1998, left(name, 3), @v, @g(a), t.'b' from t;", 0,
     Enc({71, W(74), W(-1), W(0), 30, 0}),
     Enc({2,     W(0),     W(1),  4,     W(1),  7,     6,     4,    W(2), 9, 0,  // 0
          5,     W(4),     0,                                                    // 15
          70,    W(35854), 0,                                                    // 19
          2,     W(0),     W(7),  4,     W(3),  102,   W(83), 2,    0,           // 23
          1,     W(13),    0,                                                    // 36
          2,     W(0),     W(1),  76,    W(16), 1,     0,                        // 40
          2,     W(0),     W(22), 0,                                             // 50
          W(0),  W(15),    W(19), W(23), W(36), W(40), W(50),                    // 56 select list
          W(19), W(-1),                                                          // 70 tables
          W(56), W(7),     W(70), W(1),  W(-1), W(-1), W(0),  W(-1)}),           // 74 descriptor
     Strs({"a", "x", "name", "v", "g", "t", "b"}), nullptr},
    {"HavingGrammar",
     "select g from t group by g having not (count(*) >= 2 and sum(v) = -1) or max(v) == "
     "len('ab');",
     0, Enc({71, W(47), W(-1), W(0), 30, 0}),
     Enc({2,    W(0), W(1), 0,     W(0),  W(4), W(-1), W(0), W(1),  // 0 item, 6 list, 8 tables
          72,   4,    W(2), 21,    68,    W(0), W(7),  4,    W(-1), 16, 12, 14,  // 16 having
          65,   W(0), W(7), 5,     W(10), 102,  W(90), 1,    16,    13, 0,  W(6),
          W(1), W(8), W(1), W(-1), W(12), W(1), W(16)}),  // 47 descriptor
     Strs({"g", "t", "v", "ab"}),
     R"(0000 Query @47 -1 0
  select @6 n=1:
    item @0
      0000 Field 0 'g'
  from @8: 't'
  group @12: 0.'g'
  having @16:
    0016 CountStar
    0017 Int 2
    0020 Ge
    0021 Sum 0 'v'
    0026 Int -1
    0029 Eq
    0030 And
    0031 Not
    0032 Max 0 'v'
    0037 String 'ab'
    0040 Call len 1
    0044 Eq
    0045 Or
0007 Stop
0008 End
)"},
    {"WhereAndGroupsAndRanges",
     "select * from t where a = b and c <> 1 and not d like 'x' or e inrange 1 and 9;", 0,
     Enc({71, W(75), W(-1), W(0), 30, 0}),
     Enc({62,    0,     W(0),  W(1), W(-1),                                 // 0, 2, 4
          2,     W(0),  W(4),  2,    W(0),  W(7), 16,    0,                 // 8 a = b (one table)
          2,     W(0),  W(10), 4,    W(1),  17,   0,                        // 20 c <> 1
          2,     W(0),  W(13), 5,    W(16), 54,   0,                        // 30 d like 'x'
          2,     W(0),  W(19), 4,    W(1),  4,    W(9),  58,   0,           // 40 e inrange 1 and 9
          51,    W(8),  107,   51,   W(20), 51,   W(30), 14,   93,   W(3),  // 53 where
          51,    W(40), 93,    W(1), 13,    0,    W(2),  W(0), W(4), W(1),
          W(53), W(-1), W(0),  W(-1)}),  // 75 descriptor
     Strs({"t", "a", "b", "c", "d", "x", "e"}), nullptr},
    {"WhereTwoAndGroupsWithoutParentheses", "select * from t where t.a = 5 and t.b = 6 or c = 7;",
     0, Enc({71, W(56), W(-1), W(0), 30, 0}),
     Enc({62,   0,    W(0),  W(1), W(-1),                                             // 0, 2, 4
          2,    W(0), W(4),  4,    W(5),  16,    0,                                   // 8 t.a = 5
          2,    W(0), W(7),  4,    W(6),  16,    0,                                   // 18 t.b = 6
          2,    W(0), W(10), 4,    W(7),  16,    0,                                   // 28 c = 7
          51,   W(8), 107,   51,   W(18), 93,    W(2), 51,   W(28), 93, W(1), 13, 0,  // 38 where
          W(2), W(0), W(4),  W(1), W(38), W(-1), W(0), W(-1)}),  // 56 descriptor
     Strs({"t", "a", "b", "c"}), nullptr},
    {"WhereLinks",
     "select * from k, s where k.Id = s.Id and k.x =* s.x and s.y outrange $1-1-2000 and "
     "$2-1-2000;",
     0, Enc({71, W(64), W(-1), W(0), 30, 0}),
     Enc({62,   0,     W(0),  W(1), W(-1),    W(4),  W(-1),                         // 0, 2, 4
          2,    W(0),  W(7),  2,    W(1),     W(7),  101,      0,                   // 12 inner link
          2,    W(0),  W(11), 2,    W(1),     W(11), 98,       0,                   // 24 outer link
          2,    W(1),  W(14), 70,   W(36525), 70,    W(36526), 59,    0,            // 36 outrange
          63,   W(12), 107,   63,   W(24),    107,   51,       W(36), 93, W(3), 0,  // 49 where
          W(2), W(0),  W(4),  W(2), W(49),    W(-1), W(0),     W(-1)}),             // 64 descriptor
     Strs({"k", "s", "Id", "x", "y"}),
     R"(0000 Query @64 -1 0
  select @2:
    0000 AllFields
  from @4: 'k', 's'
  where @49:
    0049 Link @12
      0012 Field 0 'Id'
      0017 Field 1 'Id'
      0022 InnerLink
    0052 AndNext
    0053 Link @24
      0024 Field 0 'x'
      0029 Field 1 'x'
      0034 OuterLeft
    0056 AndNext
    0057 Search @36
      0036 Field 1 'y'
      0041 Date 36525 (01-01-2000)
      0044 Date 36526 (02-01-2000)
      0047 OutRange
    0060 AndGroup 3
0007 Stop
0008 End
)"},
    {"WhereSubqueries",
     "select * from t where a in (select b from u) and c not in (select d from u where e = :v) "
     "and exists (select count(*) from u);",
     0, Enc({71, W(144), W(-1), W(0), 30, 0}),
     Enc({62,     0,      W(0),   W(1),  W(-1),                        // 0, 2, 4
          2,      W(0),   W(7),   0,     W(8),   W(10), W(-1),         // 8 item, 14, 16
          W(14),  W(1),   W(16),  W(1),  W(-1),  W(-1), W(0),  W(-1),  // 20 descriptor
          2,      W(0),   W(4),   91,    W(20),  0,                    // 36 a in (...)
          2,      W(0),   W(16),  0,     W(45),  W(10), W(-1),         // 45 item, 51, 53
          2,      W(0),   W(19),  1,     W(22),  16,    0,             // 57 e = :v
          51,     W(57),  93,     W(1),  0,                            // 67 where
          W(51),  W(1),   W(53),  W(1),  W(67),  W(-1), W(0),  W(-1),  // 74 descriptor
          2,      W(0),   W(13),  91,    W(74),  14,    0,             // 90 c not in (...)
          72,     0,      W(100), W(10), W(-1),                        // 100, 102, 104
          W(102), W(1),   W(104), W(1),  W(-1),  W(-1), W(0),  W(-1),  // 108 descriptor
          45,     W(108), 53,     0,                                   // 124 exists
          51,     W(36),  107,    51,    W(90),  107,   51,    W(124), 93, W(3), 0,  // 129 where
          W(2),   W(0),   W(4),   W(1),  W(129), W(-1), W(0),  W(-1)}),  // 144 descriptor
     Strs({"t", "a", "b", "u", "c", "d", "e", "v"}),
     R"(0000 Query @144 -1 0
  select @2:
    0000 AllFields
  from @4: 't'
  where @129:
    0129 Search @36
      0036 Field 0 'a'
      0041 InQuery @20
        select @14 n=1:
          item @8
            0008 Field 0 'b'
        from @16: 'u'
    0132 AndNext
    0133 Search @90
      0090 Field 0 'c'
      0095 InQuery @74
        select @51 n=1:
          item @45
            0045 Field 0 'd'
        from @53: 'u'
        where @67:
          0067 Search @57
            0057 Field 0 'e'
            0062 PushVar 'v'
            0065 Eq
          0070 AndGroup 1
      0098 Not
    0136 AndNext
    0137 Search @124
      0124 ExistsQuery @108
        select @102 n=1:
          item @100
            0100 CountStar
        from @104: 'u'
      0127 Exists
    0140 AndGroup 3
0007 Stop
0008 End
)"},
    {"WhereCursnoAndScalarOperands",
     "select * from t, u where cursno.u 2 and t.a = (select max(b) from u) and t.c >= "
     "count(select * from u) and t.d == -7;",
     0, Enc({71, W(120), W(-1), W(0), 30, 0}),
     Enc({62,    0,     W(0),  W(1), W(-1),  W(4),  W(-1),         // 0, 2, 4
          4,     W(2),  106,   W(1), 0,                            // 12 cursno.u 2
          65,    W(0),  W(10), 0,    W(19),  W(4),  W(-1),         // 19, 25, 27
          W(25), W(1),  W(27), W(1), W(-1),  W(-1), W(0),  W(-1),  // 31 descriptor
          2,     W(0),  W(7),  94,   W(31),  16,    0,             // 47 t.a = (...)
          62,    0,     W(57), W(4), W(-1),                        // 57, 59, 61
          W(59), W(0),  W(61), W(1), W(-1),  W(-1), W(0),  W(-1),  // 65 descriptor
          2,     W(0),  W(13), 95,   W(65),  21,    0,             // 81 t.c >= count(...)
          2,     W(0),  W(16), 4,    W(-7),  16,    0,             // 91 t.d == -7
          51,    W(12), 107,   51,   W(47),  107,   51,    W(81),
          107,   51,    W(91), 93,   W(4),   0,                      // 101
          W(2),  W(0),  W(4),  W(2), W(101), W(-1), W(0),  W(-1)}),  // 120 descriptor
     Strs({"t", "u", "a", "b", "c", "d"}), nullptr},
};

// Lets gtest name a failing Case by its name instead of dumping its fields as bytes.
void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

// Runs AreasAndListing once for each entry of kCases.
class CompileGoldenTest : public ::testing::TestWithParam<Case> {};

// Each area is compared on its own, so a mismatch names the area that differs. The listing is
// checked only when the case has one; the declarations are always checked, even when none are
// expected.
TEST_P(CompileGoldenTest, AreasAndListing) {
  const Case& c = GetParam();
  Recorder recorder;
  // The case text goes through Utf8To866 first; the option value becomes CompileOptions by brace
  // initialisation.
  const CompileResult result = Compile(Utf8To866(c.text), CompileOptions{c.options}, &recorder);
  // error is present whenever ok() is false, so the message can print its log lines, converted
  // back to UTF-8 to be readable.
  ASSERT_TRUE(result.ok()) << Cp866ToUtf8(result.error->LogLines());
  // The code must match to the byte, including the closing Stop (30) and End (0).
  EXPECT_EQ(result.statement.code, c.code);
  EXPECT_EQ(result.statement.constants, c.constants);
  EXPECT_EQ(result.statement.strings, c.strings);
  // Bytes-only cases such as S3_PartByName and InsertQuery skip Disassemble.
  if (c.listing != nullptr) {
    EXPECT_EQ(Disassemble(result.statement), c.listing);
  }
  EXPECT_EQ(recorder.names, c.declared);
}

// The test names are the Case names, which gtest requires to be unique and made only of letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(Statements, CompileGoldenTest, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<Case>& info) {
                           return std::string(info.param.name);
                         });

// The two stock scripts' listings are the shared listing with only the step operator filled in
// differently.
TEST(CompileGoldenTest, StockScriptListingsDifferOnlyInTheStep) {
  Recorder recorder;
  // One recorder collects 'err' from both compiles; its contents are not checked here.
  auto down = Compile(Utf8To866(kStockDecrement), CompileOptions{}, &recorder);
  auto up = Compile(Utf8To866(kStockIncrement), CompileOptions{}, &recorder);
  ASSERT_TRUE(down.ok() && up.ok());
  // The decrement must list Sub at constants offset 0012, and the increment Add.
  EXPECT_EQ(Disassemble(down.statement), StockListing("Sub"));
  EXPECT_EQ(Disassemble(up.statement), StockListing("Add"));
}

// Joined() must be code, then constants, then strings. StringAt answers only at an offset where a
// text starts: 'rabota' starts at 1, while 2 falls inside it and 99 lies past the area, so both
// give nullopt.
TEST(CompileGoldenTest, JoinedBlockIsCodeConstantsStrings) {
  // No environment is passed; the text declares no variable.
  auto result = Compile("select * from rabota;", CompileOptions{}, nullptr);
  ASSERT_TRUE(result.ok());
  // The expected block is built by hand in the order code, constants, strings.
  std::vector<uint8_t> joined = result.statement.code;
  joined.insert(joined.end(), result.statement.constants.begin(), result.statement.constants.end());
  joined.insert(joined.end(), result.statement.strings.begin(), result.statement.strings.end());
  EXPECT_EQ(result.statement.Joined(), joined);
  EXPECT_EQ(result.statement.StringAt(1), "rabota");
  EXPECT_EQ(result.statement.StringAt(2), std::nullopt);
  EXPECT_EQ(result.statement.StringAt(99), std::nullopt);
}

TEST(CompileGoldenTest, VarTwiceDeclaresThroughTheEnvironmentEachTime) {
  // The environment keeps one variable per name; the compiler reports every
  // declaration and the context ignores a name it already has.
  Recorder recorder;
  // Compile keeps nothing between calls, so the second compile reports n again to the same
  // recorder, and the recorder holds one entry per var compiled.
  ASSERT_TRUE(Compile("var n; n = 1;", CompileOptions{}, &recorder).ok());
  ASSERT_TRUE(Compile("var n; n = 1;", CompileOptions{}, &recorder).ok());
  EXPECT_EQ(recorder.names, (std::vector<std::string>{"n", "n"}));
}

// A date compiles to a one-word day number with 1-1-1900 as 1. Thus 28-2-1900 is 59; 29-2-1900 is
// rejected, since 1900 has no such day; 29-2-2000 is 36584; and 4-6-2079, at 65534, is the last
// date accepted. The day after it fails with error 1005, as do a zero day and a thirteenth month.
TEST(CompileGoldenTest, DatesAtTheEdges) {
  struct DateCase {
    const char* text;
    // The expected day word, or 0 when the text must fail with error 1005.
    int word;  // 0: error 1005
  } cases[] = {
      {"? $1-1-1900;", 1},   {"? $4-6-2079;", 65534},  {"? $5-6-2079;", 0},
      {"? $29-2-1999;", 0},  {"? $29-2-2000;", 36584}, {"? $1-1-2090;", 0},
      {"? $31-12-1899;", 0}, {"? $0-1-2000;", 0},      {"? $1-13-2000;", 0},
      {"? $28-2-1900;", 59}, {"? $29-2-1900;", 0},
  };
  // SCOPED_TRACE adds the date text to every failure message of this iteration.
  for (const DateCase& c : cases) {
    SCOPED_TRACE(c.text);
    auto result = Compile(c.text, CompileOptions{}, nullptr);
    if (c.word == 0) {
      ASSERT_FALSE(result.ok());
      // The syntax error number the compiler reports for a rejected date.
      EXPECT_EQ(result.error->number(), 1005);
    } else {
      ASSERT_TRUE(result.ok());
      // A date printed on its own compiles to Date (70) with the day word, then Print (29), Stop
      // and End.
      EXPECT_EQ(result.statement.code, Enc({70, W(c.word), 29, 30, 0}));
    }
  }
}

}  // namespace
}  // namespace nx::sql

namespace nx::sql {
namespace {

// The desk's update component scripts, line by line as the component holds
// them (joined with CR LF), with the line the component puts in front.
TEST(CompileGoldenTest, DeskUpdateComponentScriptsCompile) {
  // The modify script: the retcode(-2000000000) line the component puts first, an update that
  // matches the old values of all three fields, then a var declaration and a second update
  // addressed by recno.
  const char* modify[] = {"retcode(-2000000000);",
                          "update detal",
                          "set",
                          "Detal = :Detal,",
                          "Detal_pr = :Detal_pr,",
                          "Detal_skld = :Detal_skld",
                          "where",
                          "Detal = :old_Detal and",
                          "Detal_pr = :old_Detal_pr and",
                          "Detal_skld = :old_Detal_skld;",
                          "var err;",
                          "@err = 0;",
                          "update detal ",
                          "set Detal = upper(:Detal) ",
                          "where recno=:recno;",
                          "@err=lastnxerr();",
                          "if (@err == 0) @err = lastsqlerr();",
                          "retcode(@err);"};
  // The insert script declares two variables on one var line, sets retcode twice, and closes its
  // last if block with a brace on a line of its own.
  const char* insert[] = {"retcode(-2000000000);",
                          "var err, rn;",
                          "@err = 0;",
                          "insert into detal (Detal, Detal_pr, Detal_skld) ",
                          "values (upper(:Detal),:Detal_pr, Detal_skld);",
                          "@rn = recnu();",
                          "retcode(@rn);",
                          "@err=lastnxerr();",
                          "if (@err == 0) @err = lastsqlerr();",
                          "if (@err != 0) {",
                          "retcode(@err);",
                          "}"};
  // Both arrays are copied into vectors, so one loop compiles each script the same way.
  for (const auto& lines : {std::vector<const char*>(std::begin(modify), std::end(modify)),
                            std::vector<const char*>(std::begin(insert), std::end(insert))}) {
    std::string text;
    // Every line, the last one included, ends with CR LF, so the compiler must take CR as white
    // space between tokens and at the end of the text.
    for (const char* line : lines) text += std::string(line) + "\r\n";
    // A fresh Recorder for each script, so the check below sees only that script's declarations.
    Recorder recorder;
    const CompileResult result = Compile(text, CompileOptions{}, &recorder);
    // On failure, the message shows the joined text followed by the compiler's log lines.
    ASSERT_TRUE(result.ok()) << text << Cp866ToUtf8(result.error->LogLines());
    // Both scripts contain var, so each compile must report at least one declaration.
    EXPECT_FALSE(recorder.names.empty());
  }
}

}  // namespace
}  // namespace nx::sql
