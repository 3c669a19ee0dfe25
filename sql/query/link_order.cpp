/*
 * Orders a where group's inner links so that each link joins a new table to the tables already
 * reached, and marks links that close cycles as filters. OrderLinks caps key classes at 2 and
 * moves the larger class to each link's left side. TableTree::Grow then builds a spanning tree
 * from the first link, and Emit walks that tree depth-first from the root to produce the
 * OrderedLinks. If some link is never emitted, an analysis error is recorded and false is
 * returned.
 */
#include "sql/query/link_order.h"

#include <algorithm>

namespace nx::sql {
namespace {

class TableTree {
 public:
  TableTree(const std::vector<LinkRecord>& links, int table_count)
      : links_(links),
        taken_(links.size(), false),
        emitted_(links.size(), false),
        degree_(static_cast<size_t>(table_count), 0),
        children_(static_cast<size_t>(table_count)),
        visited_(static_cast<size_t>(table_count), false) {}

  void Grow();
  void Emit(std::vector<OrderedLink>* out);
  size_t emitted() const { return static_cast<size_t>(std::count(emitted_.begin(), emitted_.end(), true)); }

 private:
  // Ranks an untaken link for Grow, where the lowest class wins and the first index wins a tie. 0
  // means both tables are already in the tree (a cycle). 1, 2 or 3 mean it touches one tree table
  // whose degree is 1, odd, or even and above 1. 4 means it touches none.
  int ClassOf(const LinkRecord& l) const {
    int dl = degree_[static_cast<size_t>(l.left_table)];
    int dr = degree_[static_cast<size_t>(l.right_table)];
    if (dl > 0 && dr > 0) return 0;
    if (dl == 0 && dr == 0) return 4;
    int d = dl > 0 ? dl : dr;
    if (d == 1) return 1;
    return (d % 2 == 1) ? 2 : 3;
  }
  bool Between(const LinkRecord& l, int a, int b) const {
    return (l.left_table == a && l.right_table == b) || (l.left_table == b && l.right_table == a);
  }
  void Visit(int table, std::vector<OrderedLink>* out);
  void EmitLink(size_t i, int child, std::vector<OrderedLink>* out, bool filter);

  const std::vector<LinkRecord>& links_;
  std::vector<bool> taken_, emitted_;
  std::vector<int> degree_;
  std::vector<std::vector<int>> children_;
  std::vector<bool> visited_;
  int root_ = -1;
  bool first_emitted_ = false;
};

void TableTree::Grow() {
  // The first link seeds the tree, with its left table as root; both of its tables get degree 1.
  const LinkRecord& first = links_[0];
  taken_[0] = true;
  root_ = first.left_table;
  children_[static_cast<size_t>(root_)].push_back(first.right_table);
  degree_[static_cast<size_t>(first.left_table)] = 1;
  degree_[static_cast<size_t>(first.right_table)] = 1;
  while (true) {
    int best = -1, best_class = 5;
    for (size_t i = 0; i < links_.size(); ++i) {
      if (taken_[i]) continue;
      int c = ClassOf(links_[i]);
      if (c < best_class) {
        best_class = c;
        best = static_cast<int>(i);
      }
    }
    // Links that touch no tree table stay untaken. Their tables are never visited, so they are
    // never emitted and OrderLinks fails.
    if (best < 0 || best_class == 4) return;
    const LinkRecord& l = links_[static_cast<size_t>(best)];
    bool left_in = degree_[static_cast<size_t>(l.left_table)] > 0;
    bool right_in = degree_[static_cast<size_t>(l.right_table)] > 0;
    taken_[static_cast<size_t>(best)] = true;
    ++degree_[static_cast<size_t>(l.left_table)];
    ++degree_[static_cast<size_t>(l.right_table)];
    // A class-0 link only raises degrees; it is emitted later as a filter.
    if (left_in && right_in) continue;
    int in_tree = left_in ? l.left_table : l.right_table;
    int joining = left_in ? l.right_table : l.left_table;
    bool new_root = false;
    if (in_tree == root_) {
      // A link whose left side is the root makes the other table the root
      // only when the two sides have equal key classes.
      new_root = l.left_table == root_ ? l.left_class == l.right_class : true;
    }
    if (new_root) {
      // The old root becomes a child of the joining table, which takes its place as root.
      children_[static_cast<size_t>(joining)].push_back(root_);
      root_ = joining;
    } else {
      children_[static_cast<size_t>(in_tree)].push_back(joining);
    }
  }
}

void TableTree::EmitLink(size_t i, int child, std::vector<OrderedLink>* out, bool filter) {
  emitted_[i] = true;
  OrderedLink o;
  o.link = links_[i];
  o.filter = filter;
  // Only the very first emitted link is swapped with LinkRecord::Swap, and only when its classes
  // are equal and its left table is not the child being reached.
  if (!first_emitted_) {
    first_emitted_ = true;
    if (o.link.left_class == o.link.right_class && o.link.left_table != child) o.link.Swap();
  }
  out->push_back(o);
}

void TableTree::Visit(int table, std::vector<OrderedLink>* out) {
  // Children are copied so they can be sorted. A preferred child (a class-2 side on this table and
  // below 2 on the child's) comes first, then the child with more links to this table; stable_sort
  // keeps tree order otherwise.
  std::vector<int> kids = children_[static_cast<size_t>(table)];
  auto preferred = [&](int child) {
    for (const LinkRecord& l : links_) {
      if (l.left_table == table && l.right_table == child && l.left_class == 2 && l.right_class < 2)
        return true;
      if (l.right_table == table && l.left_table == child && l.right_class == 2 && l.left_class < 2)
        return true;
    }
    return false;
  };
  auto link_count = [&](int child) {
    return std::count_if(links_.begin(), links_.end(),
                         [&](const LinkRecord& l) { return Between(l, table, child); });
  };
  std::stable_sort(kids.begin(), kids.end(), [&](int a, int b) {
    bool pa = preferred(a), pb = preferred(b);
    if (pa != pb) return pa;
    return link_count(a) > link_count(b);
  });
  for (int child : kids) {
    if (visited_[static_cast<size_t>(child)]) continue;
    visited_[static_cast<size_t>(child)] = true;
    for (size_t i = 0; i < links_.size(); ++i) {
      // One link reaches each new child. After that, every unemitted link whose two tables are
      // both visited is emitted as a filter before descending.
      if (!emitted_[i] && Between(links_[i], table, child)) {
        EmitLink(i, child, out, false);
        break;
      }
    }
    for (size_t i = 0; i < links_.size(); ++i) {
      if (!emitted_[i] && visited_[static_cast<size_t>(links_[i].left_table)] &&
          visited_[static_cast<size_t>(links_[i].right_table)]) {
        EmitLink(i, -1, out, true);
      }
    }
    Visit(child, out);
  }
}

void TableTree::Emit(std::vector<OrderedLink>* out) {
  visited_[static_cast<size_t>(root_)] = true;
  Visit(root_, out);
}

}  // namespace

bool OrderLinks(SqlContext& cx, std::vector<LinkRecord> links, int table_count,
                std::vector<OrderedLink>* out) {
  out->clear();
  if (links.empty()) return true;
  // For example, a link with left class 1 and right class 3 becomes right class 2 and is then
  // swapped, putting the class-2 side on the left.
  for (LinkRecord& l : links) {
    l.left_class = std::min(l.left_class, 2);
    l.right_class = std::min(l.right_class, 2);
    if (l.left_class < l.right_class) l.Swap();
  }
  TableTree tree(links, table_count);
  tree.Grow();
  tree.Emit(out);
  // The two checks record different error codes.
  if (out->size() < links.size()) {
    cx.RecordError(SqlErr::kQueryAnalysis);
    return false;
  }
  if (tree.emitted() != links.size()) {
    cx.RecordError(SqlErr::kQueryAnalysis2);
    return false;
  }
  return true;
}

}  // namespace nx::sql
