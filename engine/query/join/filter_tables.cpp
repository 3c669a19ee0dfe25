/*
 * Enumerates linked record combinations across several record sets. `FilterTables` checks the sets
 * and the links, orders the sets as a tree from their single root, and builds a sorted key list
 * for each non-root set. It then walks the root's members. For each one, `Combiner::Choose`
 * recursively picks matching members of the later sets in tree order by binary search in their key
 * lists. `Offer` projects each complete combination for the callback and appends the reference
 * rows it keeps to a spool, which `StoreJoin` turns into the result.
 */
#include "engine/query/join/filter_tables.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

#include "engine/base/byte_order.h"
#include "engine/query/index/key_info.h"
#include "engine/query/join/join_record.h"
#include "engine/query/join/key_list.h"
#include "engine/query/results/content.h"
#include "engine/query/results/join_rows.h"
#include "engine/query/search/search.h"
#include "engine/record/record_store.h"
#include "engine/table/table_registry.h"

namespace nx::query {

namespace {

// `from` and `to` are the resolved keys of the first and second side; `FilterTables` refuses a
// link whose two lengths differ.
struct Link {
  int first = 0, first_key = 0, second = 0, second_key = 0;
  KeyInfo from, to;  // the first and the second side's keys
};

// `record` is a 3-byte little-endian record number followed by the body. Key offsets include that
// header, so they index it directly.
struct Member {
  uint32_t ref = 0, recno = 0;
  std::vector<uint8_t> record;  // the record as of the set's stamp (NULL for ref 0)
};

class Combiner {
 public:
  Combiner(Context& cx, int n) : cx_(cx), chosen_(static_cast<size_t>(n)) {}

  Context& cx_;
  std::vector<int> handles;
  std::vector<record::LogSnapshot> snaps;
  std::vector<int> order;                       // the sets in tree order, the root first
  std::vector<int> parent_link;                 // per set: the link into it, -1 for the root
  std::vector<Link> links;
  std::vector<std::unique_ptr<RowSpool>> lists;  // per linked set: its key list
  bool outer = false;
  OpenState projection;
  FilterTablesCallback callback = nullptr;
  void* user = nullptr;
  RowSpool* out = nullptr;
  int64_t sequence = 0;
  bool stop = false;
  std::vector<uint8_t> row;

  // A member comes from one of three sources. Reference 0 gives the table's NULL record. A
  // reference with `kDiffMark` is read by handle into an image, and the body is copied from byte
  // 4. Any other reference is read by record number as of the set's snapshot.
  Status ReadMember(int set, uint32_t ref, uint32_t recno, Member& m) {
    m.ref = ref;
    m.recno = recno;
    const int h = handles[static_cast<size_t>(set)];
    NX_ASSIGN_OR_RETURN(uint32_t len, record::RecordLength(cx_, h));
    m.record.assign(len + 4, 0);
    std::span<uint8_t> body(m.record.data() + 3, len);
    if (ref == 0) {
      NX_RETURN_IF_ERROR(record::NullRecord(cx_, h, body));
    } else if (ref & kDiffMark) {
      std::vector<uint8_t> image(len + 4);
      NX_RETURN_IF_ERROR(record::ReadRecordByHandle(cx_, h, ref, image));
      std::memcpy(body.data(), image.data() + 4, len);
    } else {
      NX_RETURN_IF_ERROR(record::ReadRecord(cx_, h, recno, &snaps[static_cast<size_t>(set)], body));
    }
    // The header takes the record number, which is 0 for a NULL member. The buffer is then cut to
    // header plus body.
    StoreLe24(m.record.data(), recno);
    m.record.resize(len + 3);
    return Status::Ok();
  }

  // Offers the combination of chosen_ to the callback.
  Status Offer() {
    // A row holds one 4-byte reference per set in array order, which matches the spool's row width
    // of count * 4.
    std::vector<uint8_t> refs(handles.size() * 4);
    for (size_t i = 0; i < handles.size(); ++i) StoreLe32(refs.data() + 4 * i, chosen_[i].ref);
    // The sequence counts every combination offered, dropped ones included, starting from 1.
    ++sequence;
    if (callback == nullptr) return out->Add(refs.data());
    std::fill(row.begin(), row.end(), uint8_t{0});
    for (size_t i = 0; i < handles.size(); ++i)
      CutJoinColumns(cx_, projection, static_cast<int>(i), chosen_[i].recno, chosen_[i].ref,
                     chosen_[i].record.data() + 3, row.data());
    // The answer is narrowed to its low byte before the sign test: 256 becomes 0 and is dropped,
    // 255 becomes -1 and stops.
    int8_t answer = static_cast<int8_t>(
        callback(static_cast<int32_t>(std::min<int64_t>(sequence, INT32_MAX)), row.data(), user));
    // A negative answer keeps nothing. `Choose` and the root walk test `stop` and unwind without
    // offering more.
    if (answer < 0) stop = true;
    if (answer > 0) return out->Add(refs.data());
    return Status::Ok();
  }

  // Chooses members for the sets from order[depth] on.
  Status Choose(size_t depth) {
    if (stop) return Status::Ok();
    // Every set now has a member, so the combination is complete.
    if (depth == order.size()) return Offer();
    const int set = order[depth];
    // Only the root lacks a parent link. The root is `order[0]` and the recursion starts at depth
    // 1, so the index here is never -1. The parent comes earlier in tree order, so its member has
    // already been chosen.
    const Link& l = links[static_cast<size_t>(parent_link[static_cast<size_t>(set)])];
    const Member& parent = chosen_[static_cast<size_t>(l.first)];
    Member& m = chosen_[static_cast<size_t>(set)];
    // In an outer filter a NULL parent makes the child NULL as well, and so on down the tree.
    if (parent.ref == 0 && outer) {
      NX_RETURN_IF_ERROR(ReadMember(set, 0, 0, m));
      return Choose(depth + 1);
    }
    std::span<const uint8_t> value(parent.record.data() + l.from.offset, l.from.length);
    RowSpool& list = *lists[static_cast<size_t>(set)];
    const uint32_t width = list.row_length();
    std::vector<uint8_t> x(width);
    // The first row whose value is not below the linking value.
    uint64_t lo = 0, hi = list.rows();
    while (lo < hi) {
      uint64_t mid = lo + (hi - lo) / 2;
      NX_RETURN_IF_ERROR(list.Read(mid, 1, x.data()));
      if (CompareKeys(l.to, std::span<const uint8_t>(x.data(), l.to.length), value) < 0) lo = mid + 1;
      else hi = mid;
    }
    bool found = false;
    SpoolReader rows(list, lo, list.rows());
    NX_RETURN_IF_ERROR(rows.Start());
    while (!rows.done() && !stop) {
      const uint8_t* r = rows.row();
      if (CompareKeys(l.to, std::span<const uint8_t>(r, l.to.length), value) != 0) break;
      found = true;
      // A key-list row holds the key bytes, then the record number at the key length, then the
      // reference 4 bytes further on.
      NX_RETURN_IF_ERROR(ReadMember(set, LoadLe32(r + l.to.length + 4), LoadLe32(r + l.to.length), m));
      // Every deeper combination for this match is enumerated before the next match is read.
      NX_RETURN_IF_ERROR(Choose(depth + 1));
      NX_RETURN_IF_ERROR(rows.Advance());
    }
    // In an outer filter a set with no matching member still takes part, as NULL.
    if (!found && outer && !stop) {
      NX_RETURN_IF_ERROR(ReadMember(set, 0, 0, m));
      return Choose(depth + 1);
    }
    return Status::Ok();
  }

  std::vector<Member> chosen_;  // per set: its member in the combination being built
};

}  // namespace

Status FilterTables(Context& cx, void* result, void* const* sets, int count,
                    const uint16_t* elements, int element_count, const uint8_t* links,
                    int link_count, FilterTablesCallback callback, void* user, int flags) {
  if (result == nullptr) return Status(Code::kInvalidOperand);
  ResultRecord(result).Zero();
  if (sets == nullptr || count <= 0 || links == nullptr || link_count < 0)
    return Status(Code::kInvalidOperand);
  if (link_count > kMaxLinks) return Status(Code::kTooManyLinks);
  if (count > kMaxJoinTables) return Status(Code::kTooManyLinkedTables);
  Combiner c(cx, count);
  for (int i = 0; i < count; ++i) {
    if (sets[i] == nullptr) return Status(Code::kInvalidOperand);
    // The result was already zeroed, so a set that is the result itself would have lost its
    // content.
    if (sets[i] == result) return Status(Code::kInvalidOperand);
    ResultRecord s(sets[i]);
    if (s.kind() != kKindRecordSet) return Status(Code::kInvalidOperandType);
    if (!s.has_content()) return Status(Code::kSabNotResults);
    c.handles.push_back(s.table());
    record::LogSnapshot snap;
    // The snapshot comes from the set's stamp, so members read as they were when the set was made.
    snap.highest = s.stamp().highest;
    snap.entries = s.stamp().entries();
    c.snaps.push_back(snap);
  }
  NX_ASSIGN_OR_RETURN(uint64_t length, CheckJoinTables(cx, c.handles));

  // The links and their tree.
  std::vector<int> incoming(static_cast<size_t>(count), 0);
  std::vector<bool> linked(static_cast<size_t>(count), false);
  c.parent_link.assign(static_cast<size_t>(count), -1);
  for (int i = 0; i < link_count; ++i) {
    const uint8_t* p = links + kLinkSize * static_cast<size_t>(i);
    Link l;
    // Each field is read as signed 16-bit, so 0xFFFF becomes -1 and fails the range check with -7.
    l.first = static_cast<int16_t>(LoadLe16(p));
    l.first_key = static_cast<int16_t>(LoadLe16(p + 2));
    l.second = static_cast<int16_t>(LoadLe16(p + 4));
    l.second_key = static_cast<int16_t>(LoadLe16(p + 6));
    if (l.first < 0 || l.first >= count || l.second < 0 || l.second >= count)
      return Status(Code::kInvalidTableHandle);
    for (auto [set, key, info] : {std::tuple{l.first, l.first_key, &l.from},
                                  std::tuple{l.second, l.second_key, &l.to}}) {
      NX_ASSIGN_OR_RETURN(OpenTable * t, table::TableRegistry::Find(cx, c.handles[static_cast<size_t>(set)]));
      // Key 0, the record number, passes. The highest key allowed is the element count.
      if (key < 0 || static_cast<size_t>(key) > t->schema.element_count())
        return Status(Code::kInvalidKeyNumber);
      NX_ASSIGN_OR_RETURN(*info, GetKeyInfo(t->schema, t->crypto_token, key));
    }
    // Only the lengths are compared, not the key types.
    if (l.from.length != l.to.length) return Status(Code::kIncompatibleKeys);
    linked[static_cast<size_t>(l.first)] = linked[static_cast<size_t>(l.second)] = true;
    ++incoming[static_cast<size_t>(l.second)];
    // Holds the last link into the set. A set with two incoming links is refused below, so at most
    // one link is ever kept here.
    c.parent_link[static_cast<size_t>(l.second)] = i;
    c.links.push_back(l);
  }
  // Example: one set with no links is not linked and gives -35.
  for (int i = 0; i < count; ++i)
    if (!linked[static_cast<size_t>(i)]) return Status(Code::kGroupsNoCommonTable);
  int root = -1, roots = 0;
  for (int i = 0; i < count; ++i) {
    if (incoming[static_cast<size_t>(i)] > 1) return Status(Code::kInvalidLink);
    if (incoming[static_cast<size_t>(i)] == 0) {
      root = i;
      ++roots;
    }
  }
  if (roots != 1) return Status(Code::kInvalidLink);
  // Tree order, depth first from the root; a set not reached lies on a cycle.
  std::vector<bool> seen(static_cast<size_t>(count), false);
  std::vector<int> stack{root};
  while (!stack.empty()) {
    int set = stack.back();
    stack.pop_back();
    if (seen[static_cast<size_t>(set)]) return Status(Code::kInvalidLink);
    seen[static_cast<size_t>(set)] = true;
    c.order.push_back(set);
    for (int i = link_count - 1; i >= 0; --i)
      if (c.links[static_cast<size_t>(i)].first == set) stack.push_back(c.links[static_cast<size_t>(i)].second);
  }
  // Example: links 0→1, 2→3 and 3→2 over 4 sets leave 0 as the only root, but only sets 0 and 1
  // are reached, so the result is -86.
  if (c.order.size() != static_cast<size_t>(count)) return Status(Code::kInvalidLink);

  // The projection the callback sees.
  const uint16_t* list = elements != nullptr && element_count > 0 ? elements : nullptr;
  NX_RETURN_IF_ERROR(JoinProjection(cx, c.projection, c.handles, 0, list, element_count));
  c.row.assign(c.projection.row_length, 0);
  c.callback = callback;
  c.user = user;
  // Flag value 2 selects the outer filter.
  c.outer = (flags & 2) != 0;
  RowSpool out(cx, static_cast<uint32_t>(count) * 4);
  c.out = &out;

  bool empty = false;
  for (int i = 0; i < count; ++i) {
    int32_t members = ResultRecord(sets[i]).count();
    // Without the outer flag any empty set empties the result; with it only the set at array index
    // 0 is tested.
    if (members <= 0 && (!c.outer || i == 0)) empty = true;
  }
  if (!empty) {
    c.lists.resize(static_cast<size_t>(count));
    for (int set : c.order) {
      // The root has no key list because its members are walked directly.
      if (set == root) continue;
      const Link& l = c.links[static_cast<size_t>(c.parent_link[static_cast<size_t>(set)])];
      c.lists[static_cast<size_t>(set)] = std::make_unique<RowSpool>(cx, KeyListRowLength(l.to));
      NX_RETURN_IF_ERROR(BuildKeyList(cx, ResultRecord(sets[set]), l.to, l.to,
                                      *c.lists[static_cast<size_t>(set)]));
    }
    ResultRecord rs(sets[root]);
    const SabStamp stamp = rs.stamp();
    NX_ASSIGN_OR_RETURN(std::vector<uint8_t> members, LoadContent(cx, rs));
    // The root's view is opened at its set's stamp so that its records match the snapshot used for
    // references.
    NX_ASSIGN_OR_RETURN(SearchView v, OpenView(cx, rs.table(), &stamp));
    const size_t root_at = static_cast<size_t>(root);
    NX_RETURN_IF_ERROR(ForEachRecord(cx, v, &members, [&](uint32_t r, std::span<const uint8_t> s) {
      if (c.stop) return Status::Ok();
      Member& m = c.chosen_[root_at];
      // The root's member is filled before `Choose(1)`, which reads it as the parent of the first
      // linked set.
      NX_ASSIGN_OR_RETURN(m.ref, record::HandleFromRecno(cx, rs.table(), r, &c.snaps[root_at]));
      m.recno = r;
      m.record.assign(s.begin(), s.end());
      return c.Choose(1);
    }));
  }
  // The join is stored even when it is empty or was stopped early, with whatever rows were kept.
  return StoreJoin(cx, result, c.handles, length, kNoOrder, false, out);
}

}  // namespace nx::query
