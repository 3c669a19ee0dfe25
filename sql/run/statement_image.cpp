/*
 * Encodes a compiled statement as an image (a header with magic, version and area lengths, then
 * the code, constant and string areas) and decodes and checks images. Walker checks a statement by
 * walking the code area from offset 0 to its end, requiring each instruction to fit, and following
 * operands into the constant area: expression fragments walked up to their END, query descriptors,
 * and lists of strings and fragments. Each string reference is resolved through a StringEnd
 * callback, and the walker keeps the furthest end reached. DecodeImage knows the image size and
 * takes all bytes after the two areas as strings; DecodeImageUnsized has only a pointer, so it
 * walks first to learn how many string bytes belong to the statement, copies them, then checks the
 * whole statement again.
 */
#include "sql/run/statement_image.h"

#include <cstring>
#include <functional>

#include "engine/base/byte_order.h"
#include "sql/code/opcodes.h"

namespace nx::sql {
namespace {

// Gives the end (offset after the NUL) of the string entry whose first
// character is at `offset`, or nullopt when there is none.
using StringEnd = std::function<std::optional<size_t>(int offset)>;

// Walks a statement's code and everything it refers to.
class Walker {
 public:
  // Keeps references to both areas, which must outlive the walker.
  Walker(const std::vector<uint8_t>& code, const std::vector<uint8_t>& constants, StringEnd ends)
      : code_(code), constants_(constants), ends_(std::move(ends)) {}

  bool WalkCodeArea() {
    // The smallest accepted code area is {STOP, 0}; a code area without that ending is refused
    // before any walking.
    if (code_.size() < 2 || code_[code_.size() - 2] != OpByte(Op::kStop) || code_.back() != 0) {
      return false;
    }
    return WalkInstructions(code_, 0, /*fragment=*/false, 0);
  }
  // Meaningful after WalkCodeArea: the largest end of any referenced string entry, 0 when none is
  // referenced.
  size_t strings_end() const { return strings_end_; }

 private:
  // Bounds the nesting of fragments and descriptors, so one that refers back to itself fails the
  // walk instead of recursing without end.
  static constexpr int kMaxDepth = 64;

  // A little-endian 16-bit word of the constant area; nullopt when its two bytes are not inside
  // the area.
  std::optional<int16_t> Const(int offset) const {
    if (offset < 0 || static_cast<size_t>(offset) + 2 > constants_.size()) return std::nullopt;
    return LoadLeI16(constants_.data() + offset);
  }

  bool String(int16_t offset, bool none_allowed = true) {
    // -1 means "no string" where that is allowed; any other offset is left to the callback.
    if (offset == -1 && none_allowed) return true;
    std::optional<size_t> end = ends_(offset);
    if (!end) return false;
    strings_end_ = std::max(strings_end_, *end);
    return true;
  }

  bool WalkInstructions(const std::vector<uint8_t>& area, size_t pc, bool fragment, int depth) {
    if (depth > kMaxDepth) return false;
    while (pc < area.size()) {
      const OpInfo* info = FindOp(area[pc]);
      // An unknown opcode, or an instruction whose length runs past the area, fails the walk.
      if (info == nullptr || pc + info->length > area.size()) return false;
      // Only inside a fragment does END stop the walk; in the code area it is walked like any
      // other instruction.
      if (fragment && info->op == Op::kEnd) return true;
      if (!Operands(*info, &area[pc + 1], depth)) return false;
      pc += info->length;
    }
    // Reaching the area end succeeds for the code area, whose STOP ending was already checked, and
    // fails for a fragment.
    return !fragment;  // a fragment must end with END inside the area
  }

  bool Fragment(int16_t offset, bool none_allowed, int depth) {
    if (offset == -1 && none_allowed) return true;
    if (offset < 0 || static_cast<size_t>(offset) >= constants_.size()) return false;
    return WalkInstructions(constants_, static_cast<size_t>(offset), true, depth + 1);
  }

  // `count` values of `width` 16-bit words starting at `offset`.
  bool ListFits(int16_t offset, int count, int width) const {
    // Offset 10, count 3, width 2 needs 10 + 3*2*2 = 22 bytes; negatives are refused first, so the
    // size_t arithmetic cannot wrap.
    if (count < 0 || offset < 0) return false;
    return static_cast<size_t>(offset) + static_cast<size_t>(count) * 2u * static_cast<size_t>(width) <=
           constants_.size();
  }

  bool Descriptor(int16_t offset, int depth) {
    if (depth > kMaxDepth) return false;
    // The descriptor is eight words; once they fit, every Const read in v is present.
    if (!ListFits(offset, 8, 1)) return false;
    auto v = [&](int i) { return *Const(offset + 2 * i); };
    int16_t select_list = v(0), select_count = v(1), table_list = v(2), table_count = v(3),
            where = v(4), group_list = v(5), group_count = v(6), having = v(7);
    // An update's descriptor has no select list.
    if (select_list != -1) {
      // A count of 0 still means one select item, so one fragment is checked.
      int items = select_count == 0 ? 1 : select_count;
      if (!ListFits(select_list, items, 1)) return false;
      for (int i = 0; i < items; ++i) {
        if (!Fragment(*Const(select_list + 2 * i), false, depth)) return false;
      }
    }
    // Table entries are two words each: a required name string and an optional second string.
    if (!ListFits(table_list, table_count, 2)) return false;
    for (int i = 0; i < table_count; ++i) {
      if (!String(*Const(table_list + 4 * i), false) || !String(*Const(table_list + 4 * i + 2))) {
        return false;
      }
    }
    if (!Fragment(where, true, depth)) return false;
    if (group_list != -1) {
      // Group entries are two words each; only the second word is checked, as a required string.
      if (!ListFits(group_list, group_count, 2)) return false;
      for (int i = 0; i < group_count; ++i) {
        if (!String(*Const(group_list + 4 * i + 2), false)) return false;
      }
    }
    return Fragment(having, true, depth);
  }

  bool Operands(const OpInfo& info, const uint8_t* p, int depth) {
    // The count of a list operand is the next integer operand.
    auto count_after = [&](size_t k) -> int {
      // Finds the first 'i' operand after operand k by adding up operand widths ('r' 8 bytes, 'b'
      // 1, others 2); for kinds "ni" the count is read from bytes 2 and 3. Gives 0 when no such
      // operand follows.
      size_t at = 0;
      for (size_t m = 0; m < info.operands.size(); ++m) {
        char kind = info.operands[m];
        if (m > k && kind == 'i') return LoadLeI16(p + at);
        at += kind == 'r' ? 8 : (kind == 'b' ? 1 : 2);
      }
      return 0;
    };
    size_t at = 0;
    for (size_t k = 0; k < info.operands.size(); ++k) {
      char kind = info.operands[k];
      // 'r' and 'b' operands are not read as words and are not checked.
      int16_t value = kind == 'r' || kind == 'b' ? 0 : LoadLeI16(p + at);
      switch (kind) {
        case 's':
          if (!String(value)) return false;
          break;
        case 'j':
          // A jump target must be an offset inside the code area.
          if (value < 0 || static_cast<size_t>(value) >= code_.size()) return false;
          break;
        case 'f':
          if (!Fragment(value, false, depth)) return false;
          break;
        case 'd':
          if (!Descriptor(value, depth + 1)) return false;
          break;
        case 'T':
          // A 'T' operand points at two words: a required string and an optional string.
          if (!ListFits(value, 1, 2) || !String(*Const(value), false) ||
              !String(*Const(value + 2))) {
            return false;
          }
          break;
        case 'n':
        case 'F':
        case 'S':
        case 'O': {
          // -1 means the list is absent.
          if (value == -1) break;
          int count = count_after(k);
          // A negative count is treated as an empty list.
          if (count < 0) count = 0;
          // Entry widths in words: 'n' 1, 'F' 4, 'S' 2, 'O' 3. 'n' and 'F' check a string at word
          // 0, 'S' a string and a fragment at words 0 and 1, 'O' a string at word 1.
          int width = kind == 'n' ? 1 : kind == 'F' ? 4 : kind == 'S' ? 2 : 3;
          if (!ListFits(value, count, width)) return false;
          for (int i = 0; i < count; ++i) {
            int base = value + 2 * width * i;
            bool ok = kind == 'n'   ? String(*Const(base), false)
                      : kind == 'F' ? String(*Const(base), false)
                      : kind == 'S' ? String(*Const(base), false) &&
                                          Fragment(*Const(base + 2), false, depth)
                                    : String(*Const(base + 2), false);
            if (!ok) return false;
          }
          break;
        }
        default:
          break;
      }
      // Uses the same widths as count_after, so both agree on where each operand sits.
      at += kind == 'r' ? 8 : (kind == 'b' ? 1 : 2);
    }
    return true;
  }

  const std::vector<uint8_t>& code_;
  const std::vector<uint8_t>& constants_;
  StringEnd ends_;
  size_t strings_end_ = 0;
};

struct Header {
  uint32_t code_length = 0;
  uint32_t const_length = 0;
};

std::optional<Header> ReadHeader(const uint8_t* p) {
  // The magic, the version, and a code offset of 0 (the code area begins right after the header)
  // must all match.
  if (std::memcmp(p + kImageOffMagic, "NRSQL", 5) != 0 || p[kImageOffVersion] != kImageVersion ||
      LoadLe32(p + kImageOffCodeOffset) != 0) {
    return std::nullopt;
  }
  Header h{LoadLe32(p + kImageOffCodeLength), LoadLe32(p + kImageOffConstLength)};
  // Both lengths are capped, so their sum in the decoders cannot overflow.
  if (h.code_length > kMaxAreaSize || h.const_length > kMaxAreaSize) return std::nullopt;
  return h;
}

}  // namespace

size_t ImageSize(const CompiledStatement& st) {
  return kImageHeaderSize + st.code.size() + st.constants.size() + st.strings.size();
}

std::vector<uint8_t> EncodeImage(const CompiledStatement& st) {
  std::vector<uint8_t> out(kImageHeaderSize);
  std::memcpy(out.data() + kImageOffMagic, "NRSQL", 5);
  out[kImageOffVersion] = kImageVersion;
  StoreLe32(out.data() + kImageOffCodeLength, static_cast<uint32_t>(st.code.size()));
  // Always 0, which ReadHeader requires.
  StoreLe32(out.data() + kImageOffCodeOffset, 0);
  StoreLe32(out.data() + kImageOffConstLength, static_cast<uint32_t>(st.constants.size()));
  std::vector<uint8_t> areas = st.Joined();
  out.insert(out.end(), areas.begin(), areas.end());
  return out;
}

bool StatementIsSound(const CompiledStatement& st) {
  // The string area is capped like the lengths the header gives for the other two areas.
  if (st.strings.size() > kMaxAreaSize) return false;
  // An entry is whole as the compiler writes it: its length byte (at most
  // kMaxStringLength), its characters and its NUL, the same rule the
  // decoder given only a pointer applies.
  Walker walker(st.code, st.constants, [&st](int offset) -> std::optional<size_t> {
    std::optional<std::string_view> s = st.StringAt(offset);
    if (!s || s->size() > static_cast<size_t>(kMaxStringLength)) return std::nullopt;
    const size_t end = static_cast<size_t>(offset) + s->size();
    // The byte right after the characters must be the NUL; the entry then ends one past it.
    if (st.strings[end] != 0) return std::nullopt;
    return end + 1;
  });
  return walker.WalkCodeArea();
}

std::optional<CompiledStatement> DecodeImage(std::span<const uint8_t> image) {
  // Header fields are read only once the whole header is present.
  if (image.size() < kImageHeaderSize) return std::nullopt;
  std::optional<Header> h = ReadHeader(image.data());
  if (!h) return std::nullopt;
  size_t areas = static_cast<size_t>(h->code_length) + h->const_length;
  // The subtraction cannot wrap since the size is at least the header; whatever remains after both
  // areas becomes the string area, possibly empty.
  if (image.size() - kImageHeaderSize < areas) return std::nullopt;
  const uint8_t* p = image.data() + kImageHeaderSize;
  CompiledStatement st;
  st.code.assign(p, p + h->code_length);
  st.constants.assign(p + h->code_length, p + areas);
  st.strings.assign(p + areas, image.data() + image.size());
  if (!StatementIsSound(st)) return std::nullopt;
  return st;
}

std::optional<CompiledStatement> DecodeImageUnsized(const uint8_t* image) {
  std::optional<Header> h = ReadHeader(image);
  if (!h) return std::nullopt;
  const uint8_t* p = image + kImageHeaderSize;
  CompiledStatement st;
  st.code.assign(p, p + h->code_length);
  st.constants.assign(p + h->code_length, p + h->code_length + h->const_length);
  const uint8_t* strings = p + h->code_length + h->const_length;
  // Each referenced entry is read where it must be: its length byte, its
  // characters and its NUL, never beyond the largest area possible.
  Walker walker(st.code, st.constants, [strings](int offset) -> std::optional<size_t> {
    // Offset 0 is refused because the length byte sits at offset - 1. An entry {2, 'a', 'b', 0} at
    // the start of the string area has offset 1, length 2, its NUL at byte 3 and end 4.
    if (offset < 1 || offset >= kMaxAreaSize) return std::nullopt;
    size_t length = strings[offset - 1];
    size_t end = static_cast<size_t>(offset) + length + 1;
    if (length > kMaxStringLength || end > kMaxAreaSize || strings[offset + length] != 0) {
      return std::nullopt;
    }
    return end;
  });
  if (!walker.WalkCodeArea()) return std::nullopt;
  // Only the bytes up to the furthest referenced entry are copied; later bytes are not taken into
  // the statement.
  st.strings.assign(strings, strings + walker.strings_end());
  // The copied areas are checked again with the size-aware rule of StatementIsSound.
  if (!StatementIsSound(st)) return std::nullopt;
  return st;
}

}  // namespace nx::sql
