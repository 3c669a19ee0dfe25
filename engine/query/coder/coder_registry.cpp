/*
 * Keeps a context's coders in a context part, an array indexed by handle, and builds each coder as
 * a snapshot of a table. LoadCoder picks the lowest free handle, reuses or opens the table, and
 * Build turns every record into a (code, expansion) item sorted by key. FindCoder and PurgeCoder
 * check the handle range before touching the array, and the column-coding hooks reach coders
 * through FindCoder.
 */
#include "engine/query/coder/coder_registry.h"

#include <algorithm>
#include <numeric>
#include <vector>

#include "engine/query/results/cursor.h"
#include "engine/query/search/search.h"
#include "engine/table/table_ops.h"
#include "engine/table/table_registry.h"

namespace nx::query {

namespace {

class CoderRegistry : public ContextPart {
 public:
  Status Shutdown(Context&) override {
    for (auto& c : coders_) c.reset();
    return Status::Ok();
  }
  std::array<std::unique_ptr<Coder>, kMaxCoders + 1> coders_;  // [0] never used
};

// Creates the part on first use, so registry calls also work on a context that has no coders yet.
CoderRegistry& Registry(Context& cx) {
  auto* part = static_cast<CoderRegistry*>(cx.part(PartId::kCoders));
  if (part == nullptr) {
    cx.set_part(PartId::kCoders, std::make_unique<CoderRegistry>());
    part = static_cast<CoderRegistry*>(cx.part(PartId::kCoders));
  }
  return *part;
}

// Closes a table that the load opened, whatever the outcome.
struct OpenedTable {
  Context& cx;
  int handle = -1;
  bool opened = false;
  ~OpenedTable() {
    if (opened) table::CloseTable(cx, handle).IgnoreError();
  }
};

StatusOr<std::unique_ptr<Coder>> Build(Context& cx, int handle, const uint16_t* elements,
                                       int count) {
  NX_ASSIGN_OR_RETURN(OpenTable * t, table::TableRegistry::Find(cx, handle));
  const auto& fields = t->schema.fields;
  // Elements are 1-based field numbers; 0, or anything past the schema's field count, is rejected.
  auto field = [&](int i) { return elements[i] >= 1 && elements[i] <= fields.size(); };
  if (count < 1 || !field(0)) return Status(Code::kInvalidKeyNumber);
  NX_ASSIGN_OR_RETURN(KeyInfo key, GetKeyInfo(t->schema, t->crypto_token, elements[0]));
  if (key.length > kMaxCoderKeyLength) return Status(Code::kCoderKeyTooLong);
  uint32_t expansion = 0;
  for (int i = 1; i < count; ++i) {
    if (!field(i)) return Status(Code::kInvalidKeyNumber);
    expansion += fields[elements[i] - 1u].width;
  }
  // The expansion must be strictly longer than the key; a one-element list gives 0 and fails here,
  // as does a 2-byte value with a 2-byte key.
  if (expansion <= key.length) return Status(Code::kCoderExpansionTooShort);
  const uint32_t item_length = key.length + expansion;

  NX_ASSIGN_OR_RETURN(SearchView v, OpenView(cx, handle, nullptr));
  std::vector<uint8_t> items;
  NX_RETURN_IF_ERROR(ForEachRecord(cx, v, nullptr, [&](uint32_t, std::span<const uint8_t> s) {
    // Checked before each append, so the block never passes kMaxCoderBytes: with 22-byte items,
    // 2,978 fit in 65,516 bytes and the 2,979th record fails.
    if (items.size() + item_length > kMaxCoderBytes) return Status(Code::kCoderTooLarge);
    items.insert(items.end(), s.begin() + key.offset, s.begin() + key.offset + key.length);
    for (int i = 1; i < count; ++i) {
      const auto& f = fields[elements[i] - 1u];
      // Value fields are taken at 3 plus their schema offset within the record span, and the key
      // at key.offset; each item is the key bytes, then the values in element order.
      items.insert(items.end(), s.begin() + 3 + f.offset, s.begin() + 3 + f.offset + f.width);
    }
    return Status::Ok();
  }));
  if (items.empty()) return Status(Code::kEmptyCoder);
  const size_t n = items.size() / item_length;
  std::vector<uint32_t> order(n);
  std::iota(order.begin(), order.end(), 0u);
  auto code = [&](uint32_t i) {
    return std::span<const uint8_t>(items.data() + size_t{i} * item_length, key.length);
  };
  // A stable sort of indices, so records with equal codes keep their read order when copied into
  // the new block.
  std::stable_sort(order.begin(), order.end(),
                   [&](uint32_t a, uint32_t b) { return CompareKeys(key, code(a), code(b)) < 0; });
  std::vector<uint8_t> sorted(items.size());
  for (size_t i = 0; i < n; ++i)
    std::copy_n(items.data() + size_t{order[i]} * item_length, item_length,
                sorted.data() + i * item_length);
  return std::make_unique<Coder>(std::move(key), expansion, std::move(sorted));
}

StatusOr<uint32_t> ColumnExpansionLength(Context& cx, int handle) {
  NX_ASSIGN_OR_RETURN(Coder * c, FindCoder(cx, handle));
  return c->expansion_length();
}

// A failing handle gives an all-blank column. Otherwise the value is cut or zero-padded to the key
// length (a 4-byte value with a 2-byte key uses its first 2 bytes), and the expansion is cut or
// blank-padded to out's width.
void ExpandColumn(Context& cx, int handle, std::span<const uint8_t> value, std::span<uint8_t> out) {
  auto c = FindCoder(cx, handle);
  if (!c.ok()) {
    std::fill(out.begin(), out.end(), uint8_t{' '});
    return;
  }
  // The field's value as a code of the coder's key length.
  std::vector<uint8_t> code((*c)->key_length(), 0);
  std::copy_n(value.begin(), std::min(value.size(), code.size()), code.begin());
  std::vector<uint8_t> expansion((*c)->expansion_length());
  (*c)->Expand(code, expansion);
  std::fill(out.begin(), out.end(), uint8_t{' '});
  std::copy_n(expansion.begin(), std::min(expansion.size(), out.size()), out.begin());
}

const ColumnCoding kColumnCoding = {ColumnExpansionLength, ExpandColumn};

}  // namespace

StatusOr<int> LoadCoder(Context& cx, const char* table_name, const char* read_password,
                        uint16_t open_flags, const uint16_t* elements, int count) {
  if (table_name == nullptr || elements == nullptr) return Status(Code::kInvalidOperand);
  CoderRegistry& reg = Registry(cx);
  InstallColumnCoding(&kColumnCoding);
  int free_handle = 0;
  // Stops at the first empty slot, so the lowest free handle is taken and a purged handle is given
  // out again first.
  for (int h = 1; h <= kMaxCoders && free_handle == 0; ++h)
    if (reg.coders_[size_t(h)] == nullptr) free_handle = h;
  if (free_handle == 0) return Status(Code::kTooManyCoders);
  // Its destructor closes the table only when this load opened it, on every early return below as
  // well.
  OpenedTable table{cx};
  auto existing = table::HandleByName(cx, table_name);
  if (existing.ok()) {
    table.handle = *existing;
  } else {
    NX_ASSIGN_OR_RETURN(table.handle, table::OpenTableByName(cx, table_name,
                                                             read_password ? read_password : "",
                                                             "", open_flags));
    table.opened = true;
  }
  NX_ASSIGN_OR_RETURN(std::unique_ptr<Coder> coder, Build(cx, table.handle, elements, count));
  // The slot is filled only after Build succeeds, so a failed load leaves the handle free.
  reg.coders_[size_t(free_handle)] = std::move(coder);
  return free_handle;
}

StatusOr<Coder*> FindCoder(Context& cx, int handle) {
  if (handle < 1 || handle > kMaxCoders) return Status(Code::kInvalidCoderHandle);
  Coder* c = Registry(cx).coders_[size_t(handle)].get();
  if (c == nullptr) return Status(Code::kInvalidCoderHandle);
  return c;
}

void PurgeCoder(Context& cx, int handle) {
  if (handle < 1 || handle > kMaxCoders) return;
  Registry(cx).coders_[size_t(handle)].reset();
}

}  // namespace nx::query
