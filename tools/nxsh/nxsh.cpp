// nxsh: a console for the SQL dialect of libnxsql.so.
//
//   nxsh [-t] [-e text] [file]
//   nxsh --make-demo directory
//
// With -e the text runs; with a file the whole file runs as one script;
// otherwise statements are read from standard input, with line editing and
// history when it is a terminal, and each complete statement (a text ending
// in ';' or '}' with its braces closed) runs as it is entered. Texts are UTF-8
// here and code page 866 inside the library. Printed values go to standard
// output; errors go to standard error with their number and text. When a text
// ends with query results on the cursor, its rows follow as an aligned table
// (numbers to the right, text to the left, NULL spelled out) and a row count
// line; with -t each row is one line of tab-separated values, nothing else,
// for scripts. The exit
// status is 1 when any statement failed (or the library could not start), 0
// otherwise. Ctrl-C stops the running statement (error 62).
#include <langinfo.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <clocale>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>

#include "engine/os/code_page.h"
#include "nxsql.h"
#include "sql/tests/demo_db.h"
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

// Shows the rows of the cursor's query results, when it holds any. True
// unless reading them failed.
bool ShowResults() {
  int32_t columns = 0;
  if (SQLCOLUMNCOUNT(0, &columns) != 0) return true;  // the last statement was no query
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
    std::vector<size_t> widths(t.types.size(), 0);
    for (const auto& row : t.rows) {
      for (size_t i = 0; i < row.size(); ++i) widths[i] = std::max(widths[i], Width(row[i]));
    }
    for (const auto& row : t.rows) {
      for (size_t i = 0; i < row.size(); ++i) {
        std::string pad(widths[i] - Width(row[i]), ' ');
        bool number = t.types[i] >= 2 && t.types[i] != 5 && row[i] != "NULL";
        out += (i ? " | " : "") + (number ? pad + row[i] : row[i] + pad);
      }
      size_t end = out.find_last_not_of(' ');
      out.resize(end == std::string::npos ? 0 : end + 1);
      out += "\n";
    }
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

bool ReadLine(bool terminal, bool continued, std::string& line) {
#ifdef NXSH_HAVE_LIBEDIT
  if (terminal) {
    char* got = readline(continued ? "   ...> " : "nxsh> ");
    if (got == nullptr) return false;
    line = got;
    if (!line.empty()) add_history(got);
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
  bool ok = true;
  std::string pending, line;
  while (ReadLine(terminal, !pending.empty(), line)) {
    pending += line + "\n";
    if (!IsComplete(pending)) continue;
    ok = Run(pending) && ok;
    pending.clear();
  }
  if (pending.find_first_not_of(" \t\r\n") != std::string::npos) ok = Run(pending) && ok;
  return ok ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  std::string text, file, demo;
  bool have_text = false;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "-e") == 0 && i + 1 < argc) {
      text = argv[++i];
      have_text = true;
    } else if (std::strcmp(argv[i], "-t") == 0) {
      g_tabs = true;
    } else if (std::strcmp(argv[i], "--make-demo") == 0 && i + 1 < argc) {
      demo = argv[++i];
    } else if (std::strcmp(argv[i], "-h") == 0 || std::strcmp(argv[i], "--help") == 0) {
      std::printf(
          "usage: nxsh [-t] [-e text] [file]\n"
          "       nxsh --make-demo directory\n"
          "Runs statements of the SQL dialect: the text of -e, a script file, or lines\n"
          "typed on standard input (each statement runs when it is complete). Query\n"
          "results are shown as a table with the number of rows.\n"
          "  -e text        run the text\n"
          "  -t             show result rows as tab-separated values only\n"
          "  --make-demo directory\n"
          "                 create the workshop demonstration tables in the directory\n"
          "  -h, --help     show this help\n"
          "  -V, --version  show the version\n");
      return 0;
    } else if (std::strcmp(argv[i], "-V") == 0 || std::strcmp(argv[i], "--version") == 0) {
      std::printf("nxsh %s\n", NX_VERSION);
      return 0;
    } else {
      file = argv[i];
    }
  }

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
  int status;
  if (!demo.empty()) {
    std::string failure = nx::sql::testing::MakeWorkshopDatabase(demo);
    if (!failure.empty()) std::fprintf(stderr, "nxsh: %s\n", failure.c_str());
    status = failure.empty() ? 0 : 1;
  } else if (have_text) {
    status = Run(text) ? 0 : 1;
  } else if (!file.empty()) {
    std::ifstream in(file, std::ios::binary);
    if (!in) {
      std::fprintf(stderr, "nxsh: cannot read %s\n", file.c_str());
      SQLDONE();
      return 1;
    }
    std::stringstream all;
    all << in.rdbuf();
    status = Run(all.str()) ? 0 : 1;
  } else {
    status = Interactive();
  }
  SQLDONE();
  return status;
}
