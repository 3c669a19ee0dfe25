// nxsh: a console for the SQL dialect of libnxsql.so.
//
//   nxsh [-t] [-d directory] [-e text] [directory] [file]
//   nxsh --make-demo directory
//
// A directory argument (or -d) is the database directory: nxsh works in it,
// so tables are named there by their base names; the engine's configuration
// is read before, from where nxsh was started. With -e the text runs; with a
// file the whole file runs as one script; otherwise statements are read from
// standard input, with line editing and history (kept in ~/.nxsh_history,
// mode 0600) when it is a terminal, and each complete statement (a text
// ending in ';' or '}' with its braces closed) runs as it is entered. A line
// beginning with '.' between statements is a console command: .tables,
// .schema NAME, .read FILE, .help, .quit. Texts are UTF-8 here and code page
// 866 inside the library. Printed values go to standard output; errors go to
// standard error with their number and text. When a text ends with query
// results on the cursor, its rows follow as an aligned table under a line of
// column headers (numbers to the right, text to the left, NULL spelled out)
// and a row count line; with -t
// each row is one line of tab-separated values, nothing else, for scripts.
// The exit status is 1 when any statement, script or command failed (or the
// library could not start), 0 otherwise. Ctrl-C stops the running statement
// (error 62).
#include <dirent.h>
#include <fcntl.h>
#include <langinfo.h>
#include <signal.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "engine/os/code_page.h"
#include "nxsql.h"
#include "tools/demo/workshop_demo.h"
#include "sql/tests/result_rows.h"

#ifdef NXSH_HAVE_LIBEDIT
#include <editline/readline.h>
#endif

namespace {

volatile sig_atomic_t g_interrupted = 0;

void OnInterrupt(int) { g_interrupted = 1; }

int32_t Print(const char* text) {
  std::string out = nx::os::OemToUtf8(text);
  if (out.empty() || out.back() != '\n') out.push_back('\n');
  std::fwrite(out.data(), 1, out.size(), stdout);
  std::fflush(stdout);
  return 0;
}

int32_t Yield() {
  if (g_interrupted) {
    g_interrupted = 0;
    SQLSETBREAK();
  }
  return 0;
}

int g_syntax_line = 0, g_syntax_position = 0;
std::string g_syntax_token;

int32_t OnSyntax(int32_t, int32_t line, int32_t position, int32_t, const char* token) {
  g_syntax_line = line;
  g_syntax_position = position;
  g_syntax_token = token ? nx::os::OemToUtf8(token) : std::string();
  return 0;
}

bool g_tabs = false;

// Characters shown of a UTF-8 text (every byte but the continuation bytes).
size_t Width(const std::string& s) {
  size_t n = 0;
  for (unsigned char c : s) n += (c & 0xC0) != 0x80;
  return n;
}

// The function of an aggregate column kind, or nullptr.
const char* AggregateName(int kind) {
  static const struct {
    int kind;
    const char* name;
  } kNames[] = {{65, "max"}, {66, "min"},   {67, "avg"},
                {68, "sum"}, {69, "count"}, {72, "count(*)"}};
  for (const auto& n : kNames) {
    if (n.kind == kind) return n.name;
  }
  return nullptr;
}

// The column headers of the cursor's query, from its query description
// (SQLCURSORINTERNALINFO): a field's name ("recno" for the record number),
// qualified by its table's alias or name when the query has several tables;
// an aggregate's function ("count(*)", "max", ...); any other item its
// position ("#3"). Empty when the description cannot be read.
std::vector<std::string> ColumnHeaders(int32_t cursor, size_t columns) {
  int32_t length = 0;
  if (SQLCURSORINTERNALINFO(cursor, nullptr, 0, &length) != 0 || length <= 0) return {};
  std::vector<uint8_t> d(static_cast<size_t>(length));
  if (SQLCURSORINTERNALINFO(cursor, d.data(), length, &length) != 0 ||
      static_cast<size_t>(length) != d.size()) {
    return {};
  }
  size_t at = 0;
  auto get16 = [&](int16_t* v) {
    if (at + 2 > d.size()) return false;
    *v = static_cast<int16_t>(d[at] | d[at + 1] << 8);
    at += 2;
    return true;
  };
  struct Table {
    int16_t handle;
    std::string label;
  };
  int16_t kind = 0, type = 0, table_count = 0, order = 0, items = 0;
  if (!get16(&kind) || !get16(&type) || !get16(&table_count) || table_count < 0) return {};
  std::vector<Table> tables;
  for (int16_t i = 0; i < table_count; ++i) {
    if (at + sizeof(TNlQueryTable) > d.size()) return {};
    TNlQueryTable t;
    std::memcpy(&t, d.data() + at, sizeof t);
    at += sizeof t;
    std::string name(t.Name, strnlen(t.Name, sizeof t.Name));
    std::string alias(t.Alias, strnlen(t.Alias, sizeof t.Alias));
    tables.push_back({t.Handle, nx::os::OemToUtf8(alias.empty() ? name : alias)});
  }
  if (!get16(&order)) return {};
  at += order >= 1 ? 2 * static_cast<size_t>(order) : 0;
  if (!get16(&items) || static_cast<size_t>(items) != columns) return {};
  std::vector<std::string> headers;
  for (int16_t i = 0; i < items; ++i) {
    if (at + sizeof(TNlQueryItem) > d.size()) return {};
    TNlQueryItem item;
    std::memcpy(&item, d.data() + at, sizeof item);
    at += sizeof item;
    std::string header = "#" + std::to_string(i + 1);
    if (item.Kind == 2 && item.Table >= 0 && static_cast<size_t>(item.Table) < tables.size() &&
        item.Field >= 0) {
      const Table& t = tables[static_cast<size_t>(item.Table)];
      TNxElement e{};
      if (item.Field == 0) {
        header = "recno";
      } else if (NXTABLEELEMENT(t.handle, static_cast<uint16_t>(item.Field), &e, 1) >= 0) {
        header = nx::os::OemToUtf8(std::string(e.Name, strnlen(e.Name, sizeof e.Name)));
      }
      if (tables.size() > 1 && header[0] != '#') header = t.label + "." + header;
    } else if (const char* function = AggregateName(item.Kind)) {
      header = function;
    }
    headers.push_back(header);
  }
  return headers;
}

// Shows the rows of the cursor's query results, when it holds any: with -t
// the rows alone; otherwise the column headers, a rule, the rows and the row
// count. True unless reading them failed.
bool ShowResults() {
  int32_t columns = 0;
  if (SQLCOLUMNCOUNT(0, &columns) != 0) return true;  // the last statement was no query
  std::vector<std::string> headers = ColumnHeaders(0, static_cast<size_t>(columns));
  nx::sql::testing::ResultTable t;
  std::string failure = nx::sql::testing::ReadResults(0, t);
  if (!failure.empty()) {
    std::fprintf(stderr, "nxsh: reading the results failed: %s\n", failure.c_str());
    return false;
  }
  std::string out;
  if (g_tabs) {
    for (const auto& row : t.rows) {
      for (size_t i = 0; i < row.size(); ++i) out += (i ? "\t" : "") + row[i];
      out += "\n";
    }
  } else {
    if (headers.size() != t.types.size()) headers.assign(t.types.size(), std::string());
    std::vector<size_t> widths(t.types.size(), 0);
    for (size_t i = 0; i < headers.size(); ++i) widths[i] = Width(headers[i]);
    for (const auto& row : t.rows) {
      for (size_t i = 0; i < row.size(); ++i) widths[i] = std::max(widths[i], Width(row[i]));
    }
    auto line = [&](const std::vector<std::string>& cells, bool header) {
      for (size_t i = 0; i < cells.size(); ++i) {
        std::string pad(widths[i] - Width(cells[i]), ' ');
        bool number = !header && t.types[i] >= 2 && t.types[i] != 5 && cells[i] != "NULL";
        out += (i ? " | " : "") + (number ? pad + cells[i] : cells[i] + pad);
      }
      size_t end = out.find_last_not_of(' ');
      out.resize(end == std::string::npos ? 0 : end + 1);
      out += "\n";
    };
    line(headers, true);
    for (size_t i = 0; i < widths.size(); ++i) {
      out += (i ? "-+-" : "") + std::string(widths[i], '-');
    }
    out += "\n";
    for (const auto& row : t.rows) line(row, false);
    out += "(" + std::to_string(t.rows.size()) + (t.rows.size() == 1 ? " row)\n" : " rows)\n");
  }
  std::fwrite(out.data(), 1, out.size(), stdout);
  std::fflush(stdout);
  return true;
}

// Runs one text; reports a failure on standard error. True on success.
bool Run(const std::string& utf8) {
  g_syntax_line = 0;
  int32_t rc = SQLEVAL(0, nx::os::Utf8ToOem(utf8).c_str());
  if (rc == 0) return ShowResults();
  char message[256] = {};
  SQLLASTERRORMESSAGE(message);
  std::string text = nx::os::OemToUtf8(message);
  if (g_syntax_line > 0) {
    std::fprintf(stderr, "error %d: %s (line %d, near '%s')\n", rc, text.c_str(), g_syntax_line,
                 g_syntax_token.c_str());
  } else {
    std::fprintf(stderr, "error %d: %s\n", rc, text.c_str());
  }
  SQLCLEARBREAK();
  return false;
}

// The directory nxsh was started in: relative file names of the command line
// and of .read are taken from there, also after it moved to the database.
std::string g_start_dir;

std::string FromStart(const std::string& path) {
  if (path.empty() || path[0] == '/' || g_start_dir.empty()) return path;
  return g_start_dir + "/" + path;
}

// Runs a script file as one text. True on success.
bool RunFile(const std::string& path) {
  std::ifstream in(FromStart(path), std::ios::binary);
  if (!in) {
    std::fprintf(stderr, "nxsh: cannot read %s\n", path.c_str());
    return false;
  }
  std::stringstream all;
  all << in.rdbuf();
  return Run(all.str());
}

// The tables of the working directory: the base names of its .nxb files.
std::vector<std::string> TableNames() {
  std::vector<std::string> names;
  if (DIR* d = opendir(".")) {
    while (dirent* e = readdir(d)) {
      std::string n = e->d_name;
      if (n.size() > 4 && strcasecmp(n.c_str() + n.size() - 4, ".nxb") == 0) {
        names.push_back(n.substr(0, n.size() - 4));
      }
    }
    closedir(d);
  }
  std::sort(names.begin(), names.end());
  return names;
}

// The native type name of an element type code, as create table reads it.
const char* TypeName(int type) {
  static const char* const kNames[] = {"char", "array", "byte",  "int",  "word",     "date",
                                       "number", "long", "dword", "float", "currency", "double"};
  return type >= 0 && type < 12 ? kNames[type] : "?";
}

// Prints the table's fields as the create table statement that makes them.
bool ShowSchema(const std::string& utf8_name) {
  std::string name = nx::os::Utf8ToOem(utf8_name);
  uint8_t info[166] = {};
  // Open it for the look when the context has not; close it again after.
  bool opened = false;
  int32_t rc = SQLTABLEINFO(name.c_str(), info);
  if (rc == -24) {
    rc = SQLOPENTABLE(name.c_str(), "", "");
    if (rc == 0) {
      opened = true;
      rc = SQLTABLEINFO(name.c_str(), info);
    }
  }
  std::vector<TNxElement> elements;
  if (rc == 0) {
    size_t count = static_cast<size_t>(info[138] | info[139] << 8) +
                   static_cast<size_t>(info[140] | info[141] << 8) +
                   static_cast<size_t>(info[142] | info[143] << 8);
    elements.resize(std::max<size_t>(count, 1));
    rc = SQLTABLEELEMENTLIST(name.c_str(), elements.data());
    elements.resize(count);
  }
  if (rc != 0) {
    char message[256] = {};
    SQLLASTERRORMESSAGE(message);
    std::fprintf(stderr, "error %d: %s\n", rc, nx::os::OemToUtf8(message).c_str());
    if (opened) SQLCLOSETABLE(name.c_str());
    return false;
  }
  std::string out = "create table " + utf8_name + " (";
  bool first = true;
  for (const TNxElement& e : elements) {
    if (e.Kind != 0) continue;  // groups and substrings are no fields of the statement
    out += first ? "\n  " : ",\n  ";
    first = false;
    out += nx::os::OemToUtf8(std::string(e.Name, strnlen(e.Name, sizeof e.Name)));
    out += std::string(" ") + TypeName(e.Type);
    if (e.Type <= 1) out += "(" + std::to_string(e.Width) + ")";
    static const char* const kKeys[] = {"", " key", " unique", " surrogate"};
    out += kKeys[e.Flags & 3];
    if (e.Flags & 64) out += " autoinc";
    if (e.Flags & 128) out += " null";
  }
  out += "\n);\n";
  std::fwrite(out.data(), 1, out.size(), stdout);
  std::fflush(stdout);
  if (opened) SQLCLOSETABLE(name.c_str());
  return true;
}

const char kCommandHelp[] =
    ".tables        list the tables of the database directory\n"
    ".schema NAME   show the fields of a table as the create table that makes it\n"
    ".read FILE     run a script file as one text\n"
    ".help          show this list\n"
    ".quit, .exit   leave nxsh\n"
    "Statements run when they are complete: a text ending in ';' or '}' with its\n"
    "braces closed.\n";

enum class Command { kOk, kFailed, kQuit };

// Runs one console command line (it starts with '.').
Command RunCommand(const std::string& line) {
  std::istringstream in(line);
  std::string word, argument;
  in >> word;
  std::getline(in >> std::ws, argument);
  while (!argument.empty() && (argument.back() == ' ' || argument.back() == '\t' ||
                               argument.back() == '\r' || argument.back() == ';')) {
    argument.pop_back();
  }
  if (word == ".quit" || word == ".exit") return Command::kQuit;
  if (word == ".help") {
    std::fputs(kCommandHelp, stdout);
    std::fflush(stdout);
    return Command::kOk;
  }
  if (word == ".tables") {
    for (const std::string& n : TableNames()) std::printf("%s\n", n.c_str());
    std::fflush(stdout);
    return Command::kOk;
  }
  if (word == ".schema" && !argument.empty()) {
    return ShowSchema(argument) ? Command::kOk : Command::kFailed;
  }
  if (word == ".read" && !argument.empty()) {
    return RunFile(argument) ? Command::kOk : Command::kFailed;
  }
  std::fprintf(stderr, "nxsh: unknown command '%s' (.help lists the commands)\n", line.c_str());
  return Command::kFailed;
}

// True when the text so far ends a statement: it ends in ';' or '}' and its
// braces are closed (quotes and comments taken into account).
bool IsComplete(const std::string& text) {
  int depth = 0;
  char quote = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (quote) {
      if (c == '\\') ++i;
      else if (c == quote) quote = 0;
      continue;
    }
    if (c == '\'' || c == '"') quote = c;
    else if (c == '/' && i + 1 < text.size() && text[i + 1] == '/') i = text.find('\n', i) == std::string::npos ? text.size() : text.find('\n', i);
    else if (c == '/' && i + 1 < text.size() && text[i + 1] == '*') {
      size_t end = text.find("*/", i + 2);
      if (end == std::string::npos) return false;
      i = end + 1;
    } else if (c == '{') ++depth;
    else if (c == '}') --depth;
  }
  size_t last = text.find_last_not_of(" \t\r\n");
  return quote == 0 && depth <= 0 && last != std::string::npos &&
         (text[last] == ';' || text[last] == '}');
}

#ifdef NXSH_HAVE_LIBEDIT
// The history file, ~/.nxsh_history: statements may carry passwords, so it
// is made readable by its owner only.
std::string HistoryPath() {
  const char* home = std::getenv("HOME");
  return home != nullptr && *home != '\0' ? std::string(home) + "/.nxsh_history" : std::string();
}

void SaveHistory() {
  std::string path = HistoryPath();
  if (path.empty()) return;
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return;
  fchmod(fd, 0600);
  close(fd);
  write_history(path.c_str());
}
#endif

// Remembers a complete statement or command as one history line.
void Remember(bool terminal, const std::string& text) {
#ifdef NXSH_HAVE_LIBEDIT
  if (!terminal) return;
  std::string line = text;
  while (!line.empty() && (line.back() == '\n' || line.back() == ' ')) line.pop_back();
  std::replace(line.begin(), line.end(), '\n', ' ');
  if (line.find_first_not_of(' ') == std::string::npos) return;
  add_history(line.c_str());
  SaveHistory();
#else
  (void)terminal;
  (void)text;
#endif
}

bool ReadLine(bool terminal, bool continued, std::string& line) {
#ifdef NXSH_HAVE_LIBEDIT
  if (terminal) {
    char* got = readline(continued ? "   ...> " : "nxsh> ");
    if (got == nullptr) return false;
    line = got;
    std::free(got);
    return true;
  }
#else
  if (terminal) std::fputs(continued ? "   ...> " : "nxsh> ", stdout), std::fflush(stdout);
#endif
  (void)continued;
  return static_cast<bool>(std::getline(std::cin, line));
}

int Interactive() {
  bool terminal = isatty(STDIN_FILENO);
#ifdef NXSH_HAVE_LIBEDIT
  if (terminal) {
    using_history();
    stifle_history(1000);
    std::string path = HistoryPath();
    if (!path.empty()) read_history(path.c_str());
  }
#endif
  if (terminal) {
    std::printf("nxsh %s: statements end with ';'; .help lists the commands\n", NX_VERSION);
  }
  bool ok = true;
  std::string pending, line;
  while (ReadLine(terminal, !pending.empty(), line)) {
    if (pending.empty()) {
      size_t start = line.find_first_not_of(" \t");
      if (start != std::string::npos && line[start] == '.') {
        Remember(terminal, line);
        Command c = RunCommand(line.substr(start));
        if (c == Command::kQuit) break;
        ok = c == Command::kOk && ok;
        continue;
      }
    }
    pending += line + "\n";
    if (!IsComplete(pending)) continue;
    Remember(terminal, pending);
    ok = Run(pending) && ok;
    pending.clear();
  }
  if (pending.find_first_not_of(" \t\r\n") != std::string::npos) ok = Run(pending) && ok;
  return ok ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  std::string text, file, demo, database;
  bool have_text = false;
  for (int i = 1; i < argc; ++i) {
    struct stat st {};
    if (std::strcmp(argv[i], "-e") == 0 && i + 1 < argc) {
      text = argv[++i];
      have_text = true;
    } else if (std::strcmp(argv[i], "-t") == 0) {
      g_tabs = true;
    } else if (std::strcmp(argv[i], "-d") == 0 && i + 1 < argc) {
      database = argv[++i];
    } else if (std::strcmp(argv[i], "--make-demo") == 0 && i + 1 < argc) {
      demo = argv[++i];
    } else if (std::strcmp(argv[i], "-h") == 0 || std::strcmp(argv[i], "--help") == 0) {
      std::printf(
          "usage: nxsh [-t] [-d directory] [-e text] [directory] [file]\n"
          "       nxsh --make-demo directory\n"
          "Runs statements of the SQL dialect on the tables of a database directory\n"
          "(the current one unless given): the text of -e, a script file, or lines\n"
          "typed on standard input (each statement runs when it is complete). Query\n"
          "results are shown as a table under its column headers, with the number\n"
          "of rows.\n"
          "  directory, -d directory\n"
          "                 the database directory\n"
          "  -e text        run the text\n"
          "  -t             show result rows as tab-separated values only\n"
          "  --make-demo directory\n"
          "                 create the workshop demonstration database in the directory\n"
          "  -h, --help     show this help\n"
          "  -V, --version  show the version\n"
          "Console commands (typed between statements):\n%s",
          kCommandHelp);
      return 0;
    } else if (std::strcmp(argv[i], "-V") == 0 || std::strcmp(argv[i], "--version") == 0) {
      std::printf("nxsh %s\n", NX_VERSION);
      return 0;
    } else if (database.empty() && stat(argv[i], &st) == 0 && S_ISDIR(st.st_mode)) {
      database = argv[i];
    } else if (file.empty() && argv[i][0] != '-') {
      file = argv[i];
    } else {
      std::fprintf(stderr, "nxsh: unexpected argument '%s' (see nxsh --help)\n", argv[i]);
      return 1;
    }
  }

  char cwd[4096];
  if (getcwd(cwd, sizeof cwd) != nullptr) g_start_dir = cwd;

  // Line editing needs a UTF-8 character type to keep Cyrillic input whole;
  // only LC_CTYPE changes, so numbers still print the same everywhere.
  if (std::setlocale(LC_CTYPE, "") == nullptr || std::strcmp(nl_langinfo(CODESET), "UTF-8") != 0) {
    std::setlocale(LC_CTYPE, "C.UTF-8");
  }

  struct sigaction sa {};
  sa.sa_handler = OnInterrupt;
  sigaction(SIGINT, &sa, nullptr);

  TNlInitRec rec{};
  rec.OnPrint = Print;
  rec.OnYield = Yield;
  rec.OnSyntax = OnSyntax;
  int32_t rc = SQLINIT(&rec);
  if (rc != 0) {
    std::fprintf(stderr, "nxsh: the SQL library did not start (%d)\n", rc);
    return 1;
  }
  if (!database.empty() && chdir(database.c_str()) != 0) {
    std::fprintf(stderr, "nxsh: cannot use the database directory %s: %s\n", database.c_str(),
                 std::strerror(errno));
    SQLDONE();
    return 1;
  }
  int status;
  if (!demo.empty()) {
    // The directory is made when it is missing; tables already there stay
    // (making one of them again fails).
    mkdir(FromStart(demo).c_str(), 0777);
    std::string failure = nx::demo::MakeDemoWorkshop(FromStart(demo));
    if (!failure.empty()) std::fprintf(stderr, "nxsh: %s\n", failure.c_str());
    status = failure.empty() ? 0 : 1;
  } else if (have_text) {
    status = Run(text) ? 0 : 1;
  } else if (!file.empty()) {
    status = RunFile(file) ? 0 : 1;
  } else {
    status = Interactive();
  }
  SQLDONE();
  return status;
}
