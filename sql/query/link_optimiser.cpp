/*
 * Reads configured table links from the profile file and, under the optlink switch, adds the links
 * and tables needed to connect every query table of a where clause's and-group. ParseLinkProfile
 * turns profile text into ProfileLink records. ConfiguredLinks caches them process-wide under a
 * mutex and loads them on first use unless SetConfiguredLinks has already set them. OptimiseLinks
 * builds a graph whose nodes are table names and whose edges are the group's own links plus the
 * configured ones. It tracks the joined query tables with a union-find and repeatedly follows a
 * breadth-first shortest path to the nearest unjoined table.
 */
#include "sql/query/link_optimiser.h"

#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <deque>
#include <fstream>
#include <map>
#include <mutex>
#include <optional>

#include "sql/lex/cp866.h"

namespace nx::sql {
namespace {

constexpr size_t kMaxLine = 78;
constexpr int kMaxPathSteps = 30;

std::mutex g_mutex;
// Set even when the profile cannot be opened, so a missing file is not tried again and the list
// stays empty.
bool g_loaded = false;
std::vector<ProfileLink> g_links;

std::string Capitals(std::string_view name) {
  // Names are compared by their first 8 characters, uppercased in CP866, so "emp" and "EMP" become
  // the same node.
  std::string out(name.substr(0, 8));
  for (char& c : out) c = static_cast<char>(ToUpper866(static_cast<uint8_t>(c)));
  return out;
}

std::string Trim(std::string s) {
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.pop_back();
  size_t start = 0;
  while (start < s.size() && std::isspace(static_cast<unsigned char>(s[start]))) ++start;
  return s.substr(start);
}

// TABLE.field: the table in capitals and the field number.
std::optional<std::pair<std::string, int16_t>> ParseSide(const std::string& text) {
  std::string side = Trim(text);
  size_t dot = side.find('.');
  // Rejects a side with no table name, a dot beyond position 8, or a field number that is empty,
  // not all digits, or longer than 4 digits. Four digits keep stoi below 10,000, which fits
  // int16_t. For example, "TOOLONGNAME.1" has its dot at 11 and is dropped.
  if (dot == std::string::npos || dot == 0 || dot > 8) return std::nullopt;
  std::string number = Trim(side.substr(dot + 1));
  if (number.empty() || !std::all_of(number.begin(), number.end(), ::isdigit) ||
      number.size() > 4) {
    return std::nullopt;
  }
  return std::make_pair(Capitals(Trim(side.substr(0, dot))),
                        static_cast<int16_t>(std::stoi(number)));
}

bool IsSectionHeader(const std::string& line) {
  std::string l = Trim(line);
  // Accepts the header either in CP866 or as written in this source's encoding.
  return l == "[" + Utf8To866("Связки") + "]" || l == "[Связки]";
}

std::string ProfilePath() {
  char exe[4096];
  // Takes the running executable's path and replaces an extension in the file name with ".INI". A
  // dot before the last slash is ignored, so /opt/app/run.bin becomes /opt/app/run.INI. When
  // readlink fails the path is empty and the profile does not open.
  ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
  if (n <= 0) return {};
  std::string path(exe, static_cast<size_t>(n));
  size_t slash = path.find_last_of('/');
  size_t dot = path.find_last_of('.');
  if (dot != std::string::npos && (slash == std::string::npos || dot > slash)) path.resize(dot);
  return path + ".INI";
}

}  // namespace

std::vector<ProfileLink> ParseLinkProfile(std::istream& in) {
  std::vector<ProfileLink> links;
  std::string line;
  bool inside = false;
  while (std::getline(in, line)) {
    // The line is cut to 78 characters before a trailing CR is removed, so a long line's CR is
    // already gone.
    if (line.size() > kMaxLine) line.resize(kMaxLine);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    std::string t = Trim(line);
    if (!inside) {
      // Every line up to and including the header is skipped; only the lines after it are parsed.
      inside = IsSectionHeader(t);
      continue;
    }
    if (t.empty() || t[0] == ';' || t[0] == '#') continue;
    // The next section header ends parsing, so links in any later section are never read.
    if (t[0] == '[') break;
    size_t eq = t.find('=');
    if (eq == std::string::npos) continue;
    auto left = ParseSide(t.substr(0, eq));
    auto right = ParseSide(t.substr(eq + 1));
    if (!left || !right) continue;
    links.push_back({left->first, left->second, right->first, right->second});
  }
  return links;
}

std::vector<ProfileLink> ConfiguredLinks() {
  std::lock_guard<std::mutex> lock(g_mutex);
  if (!g_loaded) {
    g_loaded = true;
    std::ifstream in(ProfilePath(), std::ios::binary);
    if (in) g_links = ParseLinkProfile(in);
  }
  return g_links;
}

void SetConfiguredLinks(std::vector<ProfileLink> links) {
  std::lock_guard<std::mutex> lock(g_mutex);
  g_loaded = true;
  g_links = std::move(links);
}

bool OptimiseLinks(Query& q, std::vector<WhereEntry>& stack, int* n) {
  std::vector<ProfileLink> configured = ConfiguredLinks();
  std::vector<QueryTable>& tables = q.results().tables;
  auto node_of_table = [&](int t) { return Capitals(q.registered(t).base_name); };

  // Nodes: the query tables' names and the configured tables.
  std::map<std::string, int> node_index;
  std::vector<std::string> nodes;
  auto node = [&](const std::string& name) {
    auto it = node_index.find(name);
    if (it != node_index.end()) return it->second;
    node_index[name] = static_cast<int>(nodes.size());
    nodes.push_back(name);
    return static_cast<int>(nodes.size() - 1);
  };
  // Query tables are registered first; two query tables with the same base name share one node.
  for (size_t t = 0; t < tables.size(); ++t) node(node_of_table(static_cast<int>(t)));
  struct Edge {
    int a, b;
    int configured;  // index into `configured`, -1 for a link of the group
  };
  std::vector<Edge> edges;
  // The group's entries are the top *n entries of the stack.
  size_t first = stack.size() - static_cast<size_t>(*n);
  // part is a union-find over the original query table indexes, and each link of the group merges
  // the sets of its two tables.
  std::vector<int> part(tables.size());
  for (size_t t = 0; t < part.size(); ++t) part[t] = static_cast<int>(t);
  auto find = [&](int t) {
    while (part[static_cast<size_t>(t)] != t) t = part[static_cast<size_t>(t)];
    return t;
  };
  for (size_t i = first; i < stack.size(); ++i) {
    if (stack[i].kind != WhereEntry::Kind::kLink) continue;
    const LinkRecord& l = stack[i].link;
    edges.push_back({node(node_of_table(l.left_table)), node(node_of_table(l.right_table)), -1});
    part[static_cast<size_t>(find(l.left_table))] = find(l.right_table);
  }
  for (size_t i = 0; i < configured.size(); ++i) {
    edges.push_back({node(configured[i].left_table), node(configured[i].right_table),
                     static_cast<int>(i)});
  }
  // The query position of a node's table, -1 when it is not in the query.
  auto table_of_node = [&](int v) {
    for (size_t t = 0; t < tables.size(); ++t) {
      if (node_of_table(static_cast<int>(t)) == nodes[static_cast<size_t>(v)]) {
        return static_cast<int>(t);
      }
    }
    return -1;
  };
  while (true) {
    // part keeps its original size, while tables grows as AddTable adds path tables. Tables at or
    // beyond query_tables were added on a path in an earlier round and count as connected.
    size_t query_tables = part.size();
    int root = find(0);
    std::vector<bool> connected(tables.size(), false);
    bool all = true;
    for (size_t t = 0; t < tables.size(); ++t) {
      connected[t] = t >= query_tables || find(static_cast<int>(t)) == root;
      all = all && connected[t];
    }
    if (all) return true;
    // Shortest paths from the connected part.
    std::vector<int> distance(nodes.size(), -1), via(nodes.size(), -1);
    std::deque<int> queue;
    for (size_t t = 0; t < tables.size(); ++t) {
      int v = node(node_of_table(static_cast<int>(t)));
      if (connected[t] && distance[static_cast<size_t>(v)] < 0) {
        distance[static_cast<size_t>(v)] = 0;
        queue.push_back(v);
      }
    }
    while (!queue.empty()) {
      int v = queue.front();
      queue.pop_front();
      for (size_t e = 0; e < edges.size(); ++e) {
        int w = edges[e].a == v ? edges[e].b : edges[e].b == v ? edges[e].a : -1;
        if (w < 0 || distance[static_cast<size_t>(w)] >= 0) continue;
        distance[static_cast<size_t>(w)] = distance[static_cast<size_t>(v)] + 1;
        via[static_cast<size_t>(w)] = static_cast<int>(e);
        queue.push_back(w);
      }
    }
    int target = -1;
    // Picks the nearest unconnected original table within 30 steps. The strict < keeps the lowest
    // index on a tie.
    for (size_t t = 0; t < query_tables; ++t) {
      if (connected[t]) continue;
      int d = distance[static_cast<size_t>(node(node_of_table(static_cast<int>(t))))];
      if (d < 0 || d > kMaxPathSteps) continue;
      if (target < 0 ||
          d < distance[static_cast<size_t>(node(node_of_table(target)))]) {
        target = static_cast<int>(t);
      }
    }
    if (target < 0) return true;  // unreachable: the group keeps its links
    // Walk the path back from the target.
    int v = node(node_of_table(target));
    // Walks the path back to distance 0. Edges from the group's own links push nothing, because
    // they are already on the stack.
    while (distance[static_cast<size_t>(v)] > 0) {
      const Edge& e = edges[static_cast<size_t>(via[static_cast<size_t>(v)])];
      int u = e.a == v ? e.b : e.a;
      if (e.configured >= 0) {
        const ProfileLink& p = configured[static_cast<size_t>(e.configured)];
        // An endpoint not yet in the query is added to it with an empty alias. Failing to add it
        // returns false with the links pushed so far left on the stack.
        int lt = table_of_node(node(p.left_table));
        if (lt < 0) lt = q.AddTable(p.left_table, std::string());
        int rt = table_of_node(node(p.right_table));
        if (rt < 0) rt = q.AddTable(p.right_table, std::string());
        if (lt < 0 || rt < 0) return false;
        LinkRecord link;
        link.left_table = lt;
        link.right_table = rt;
        link.left_field = p.left_field;
        link.right_field = p.right_field;
        link.left_class = q.registered(lt).KeyClass(p.left_field);
        link.right_class = q.registered(rt).KeyClass(p.right_field);
        link.kind = 101;
        WhereEntry entry;
        entry.kind = WhereEntry::Kind::kLink;
        entry.link = link;
        stack.push_back(std::move(entry));
        ++*n;
      }
      v = u;
    }
    // The target's part is connected now.
    part[static_cast<size_t>(find(target))] = root;
  }
}

}  // namespace nx::sql
