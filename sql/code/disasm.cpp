/*
 * Turns a compiled statement into an indented text listing. Lister walks the code area instruction
 * by instruction using each opcode's length and operand kinds, and formats the operands. Expand
 * then follows offset operands into the constants area and lists what they point at beneath the
 * instruction: fragments (instruction runs ended by a zero byte), query descriptors, and name,
 * field, set, order and table lists. Every read is checked against the area sizes, and unreadable
 * parts print as ? instead. All output gathers in out_, and the shared depth_ counter caps how
 * deep expansions nest, so a Lister serves one listing and the public functions build a fresh one
 * per call.
 */
#include "sql/code/disasm.h"

#include <bit>
#include <charconv>
#include <cstdio>

#include "engine/base/byte_order.h"
#include "sql/code/opcodes.h"
#include "sql/lex/cp866.h"
#include "sql/lex/vocabulary.h"

namespace nx::sql {
namespace {

// Nesting limit for Expand; a descriptor whose where fragment reaches the same descriptor again
// would otherwise recurse without end.
constexpr int kMaxDepth = 16;

class Lister {
 public:
  explicit Lister(const CompiledStatement& s) : s_(s) {}

  // Each instruction is listed before the checks, so an unreadable one still shows as ?code, and
  // the END opcode 0 still gets its own line before the walk stops.
  std::string Code() {
    size_t pos = 0;
    while (pos < s_.code.size()) {
      const size_t length = Instruction(s_.code, pos, 0, 'c');
      if (length == 0) break;
      if (s_.code[pos] == 0) break;  // the END after STOP
      pos += length;
    }
    return std::move(out_);
  }

  std::string Fragment(int offset, int indent) {
    FragmentAt(offset, indent);
    return std::move(out_);
  }

 private:
  // Indents two spaces per level.
  void Line(int indent, const std::string& text) {
    out_.append(static_cast<size_t>(indent) * 2, ' ');
    out_ += text;
    out_ += '\n';
  }

  // -1 means no string and prints as -1, an offset StringAt cannot read prints ?, and otherwise
  // the CP866 text is converted to UTF-8 and quoted.
  std::string Str(int offset) {
    if (offset == -1) return "-1";
    auto text = s_.StringAt(offset);
    if (!text) return "?";
    return "'" + Cp866ToUtf8(*text) + "'";
  }

  static std::string Offset(int offset) { return offset < 0 ? "-1" : "@" + std::to_string(offset); }

  // Day 1 is 1 January 1900. Word 60 loses January's 31 days, leaving 29, which exceeds February's
  // 28 in the non-leap 1900, so it prints 60 (01-03-1900). Words below 1 print as the plain
  // number.
  static std::string Date(int word) {
    static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    int days = word, year = 1900;
    if (days < 1) return std::to_string(word);
    for (;;) {
      const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
      const int in_year = leap ? 366 : 365;
      if (days <= in_year) break;
      days -= in_year;
      ++year;
    }
    int month = 0;
    for (; month < 12; ++month) {
      const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
      const int in_month = kDays[month] + (month == 1 && leap ? 1 : 0);
      if (days <= in_month) break;
      days -= in_month;
    }
    char buffer[40];
    std::snprintf(buffer, sizeof buffer, "%d (%02d-%02d-%04d)", word, days, month + 1, year);
    return buffer;
  }

  // Lists one instruction at `pos` of `area` ('c' code, 'k' constants) and
  // what it refers to; returns its length, 0 when it cannot be read.
  size_t Instruction(const std::vector<uint8_t>& area, size_t pos, int indent, char kind) {
    const OpInfo* info = FindOp(area[pos]);
    char head[16];
    std::snprintf(head, sizeof head, "%04zu ", pos);
    // Unknown opcodes, and instructions whose length runs past the area end, print as ?code and
    // return 0, which stops the caller's walk.
    if (info == nullptr || pos + info->length > area.size()) {
      Line(indent, std::string(head) + "?" + std::to_string(area[pos]));
      return 0;
    }
    std::string line = std::string(head) + std::string(info->name);
    std::vector<int> values;
    size_t at = pos + 1;
    // values gets one entry per operand kind, with a 0 placeholder for a real, so Expand can index
    // it in step with the operand string.
    for (char k : info->operands) {
      line += ' ';
      if (k == 'r') {
        // A real is 8 little-endian bytes reinterpreted as a double and printed in shortest
        // round-trip form.
        const double d = std::bit_cast<double>(LoadLe64(area.data() + at));
        char buffer[64];
        auto result = std::to_chars(buffer, buffer + sizeof buffer, d);
        line.append(buffer, result.ptr);
        at += 8;
        values.push_back(0);
        continue;
      }
      if (k == 'b') {
        line += std::to_string(area[at]);
        values.push_back(area[at]);
        at += 1;
        continue;
      }
      // Every other kind is a signed 16-bit little-endian word, so -1 marks an absent offset.
      const int v = LoadLeI16(area.data() + at);
      at += 2;
      values.push_back(v);
      switch (k) {
        case 's':
          line += Str(v);
          break;
        case 'D':
          // The date is cast back to unsigned so words above 32767 are not negative.
          line += Date(static_cast<uint16_t>(v));
          break;
        case 'j':
          line += "->" + std::to_string(v);
          break;
        case 'c': {
          const std::string_view name = BuiltinName(v);
          line += name.empty() ? std::to_string(v) : std::string(name);
          break;
        }
        case 'f':
        case 'd':
        case 'n':
        case 'F':
        case 'S':
        case 'T':
        case 'O':
          line += Offset(v);
          break;
        default:
          line += std::to_string(v);
          break;
      }
    }
    Line(indent, line);
    (void)kind;
    // Expansion happens after the instruction's own line, so the referenced parts appear indented
    // beneath it.
    Expand(*info, values, indent + 1);
    return info->length;
  }

  void Expand(const OpInfo& info, const std::vector<int>& v, int indent) {
    // Once kMaxDepth nested expansions are active, instruction lines still print but nothing
    // further is followed.
    if (depth_ >= kMaxDepth) return;
    ++depth_;
    const std::string_view ops = info.operands;
    for (size_t i = 0; i < ops.size(); ++i) {
      // A list operand is followed by its count, so the count is the next operand's value, or 0
      // when there is none.
      const int count = i + 1 < v.size() ? v[i + 1] : 0;
      switch (ops[i]) {
        case 'f':
          FragmentAt(v[i], indent);
          break;
        case 'd':
          DescriptorAt(v[i], indent);
          break;
        case 'n':
          NamesAt(v[i], count, indent);
          break;
        case 'F':
          FieldsAt(v[i], count, indent);
          break;
        case 'S':
          SetListAt(v[i], count, indent);
          break;
        case 'T':
          Line(indent, "table: " + TableEntry(v[i]));
          break;
        case 'O':
          OrderAt(v[i], count, indent);
          break;
        default:
          break;
      }
    }
    --depth_;
  }

  std::optional<int> C(int offset) { return s_.ConstantAt(offset); }

  // A table entry is two words: the name string offset and the alias string offset, with alias -1
  // meaning none.
  std::string TableEntry(int offset) {
    auto name = C(offset), alias = C(offset + 2);
    if (!name || !alias) return "?";
    std::string text = Str(*name);
    if (*alias != -1) text += " " + Str(*alias);
    return text;
  }

  void FragmentAt(int offset, int indent) {
    if (offset < 0) return;
    size_t pos = static_cast<size_t>(offset);
    // A fragment runs until a zero byte. An unreadable instruction ends it quietly because
    // Instruction already printed ?, while running off the end prints the marker.
    while (pos < s_.constants.size() && s_.constants[pos] != 0) {
      const size_t length = Instruction(s_.constants, pos, indent, 'k');
      if (length == 0) return;
      pos += length;
    }
    if (pos >= s_.constants.size()) Line(indent, "? fragment without END");
  }

  void NamesAt(int offset, int count, int indent) {
    if (offset < 0) return;
    std::string text = "names:";
    // Names are 2-byte string offsets; the 4096 cap, here and in the other lists, bounds the loop
    // when a damaged count is huge.
    for (int i = 0; i < count && i < 4096; ++i) {
      auto v = C(offset + 2 * i);
      text += v ? " " + Str(*v) : " ?";
    }
    Line(indent, text);
  }

  void FieldsAt(int offset, int count, int indent) {
    for (int i = 0; i < count && i < 4096; ++i) {
      // Each field record is 8 bytes: name offset, type, length and attribute. The first
      // unreadable record ends the list.
      const int at = offset + 8 * i;
      auto name = C(at), type = C(at + 2), length = C(at + 4), attribute = C(at + 6);
      if (!name || !type || !length || !attribute) {
        Line(indent, "field ?");
        return;
      }
      Line(indent, "field " + Str(*name) + " type " + std::to_string(*type) + " length " +
                       std::to_string(*length) + " attribute " + std::to_string(*attribute));
    }
  }

  void SetListAt(int offset, int count, int indent) {
    for (int i = 0; i < count && i < 4096; ++i) {
      // Set entries are 4 bytes: a field name offset and the offset of the fragment computing its
      // value, which is listed one level deeper.
      auto field = C(offset + 4 * i), fragment = C(offset + 4 * i + 2);
      if (!field || !fragment) {
        Line(indent, "set ?");
        return;
      }
      Line(indent, "set " + Str(*field) + " = " + Offset(*fragment));
      FragmentAt(*fragment, indent + 1);
    }
  }

  void OrderAt(int offset, int count, int indent) {
    for (int i = 0; i < count && i < 4096; ++i) {
      // Order entries are 6 bytes: table index, field name offset, and a flag that is nonzero for
      // descending.
      auto table = C(offset + 6 * i), field = C(offset + 6 * i + 2), desc = C(offset + 6 * i + 4);
      if (!table || !field || !desc) {
        Line(indent, "order ?");
        return;
      }
      Line(indent,
           "order " + std::to_string(*table) + "." + Str(*field) + (*desc ? " desc" : " asc"));
    }
  }

  void DescriptorAt(int offset, int indent) {
    if (offset < 0) return;
    auto d = s_.DescriptorAt(offset);
    if (!d) {
      Line(indent, "descriptor ?");
      return;
    }
    // A select_count of 0 means select_list holds a single word, the offset of one fragment;
    // otherwise it holds select_count fragment offsets 2 bytes apart.
    if (d->select_list >= 0) {
      if (d->select_count == 0) {
        Line(indent, "select " + Offset(d->select_list) + ":");
        if (auto item = C(d->select_list)) FragmentAt(*item, indent + 1);
      } else {
        Line(indent,
             "select " + Offset(d->select_list) + " n=" + std::to_string(d->select_count) + ":");
        for (int i = 0; i < d->select_count && i < 4096; ++i) {
          auto item = C(d->select_list + 2 * i);
          if (!item) break;
          Line(indent + 1, "item " + Offset(*item));
          FragmentAt(*item, indent + 2);
        }
      }
    }
    // Tables are 4-byte entries; the from line prints even when there are none.
    std::string from = "from " + Offset(d->table_list) + ":";
    for (int i = 0; i < d->table_count && i < 4096; ++i) {
      from += (i == 0 ? " " : ", ") + TableEntry(d->table_list + 4 * i);
    }
    Line(indent, from);
    if (d->where >= 0) {
      Line(indent, "where " + Offset(d->where) + ":");
      FragmentAt(d->where, indent + 1);
    }
    if (d->group_list >= 0) {
      std::string group = "group " + Offset(d->group_list) + ":";
      for (int i = 0; i < d->group_count && i < 4096; ++i) {
        // Group entries are 4 bytes: table index, then field name offset.
        auto table = C(d->group_list + 4 * i), field = C(d->group_list + 4 * i + 2);
        if (!table || !field) break;
        group += " " + std::to_string(*table) + "." + Str(*field);
      }
      Line(indent, group);
    }
    if (d->having >= 0) {
      Line(indent, "having " + Offset(d->having) + ":");
      FragmentAt(d->having, indent + 1);
    }
  }

  // Held by reference, so the statement must outlive the Lister.
  const CompiledStatement& s_;
  std::string out_;
  int depth_ = 0;
};

}  // namespace

// Each call builds a new Lister, so out_ and depth_ start empty.
std::string Disassemble(const CompiledStatement& statement) { return Lister(statement).Code(); }

std::string DisassembleFragment(const CompiledStatement& statement, int offset, int indent) {
  return Lister(statement).Fragment(offset, indent);
}

}  // namespace nx::sql
