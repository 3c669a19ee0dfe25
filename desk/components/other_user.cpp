// A second user of a database directory, in a process of its own, for the
// tests of what a dataset does when somebody else holds, changes or deletes
// its record. It works through the same libraries as the desk (nxsql and
// nxcore), with shared tables in photo mode (open mode 9) and its own
// network name, and is driven line by line over standard input:
//
//   sql TEXT             runs TEXT on the shared cursor; answers
//                        "RESULT NXERROR SQLERROR"
//   hold TABLE RECNO     holds a record (NXHOLDRECORD); answers the code
//   release TABLE RECNO  releases it (NXRELEASERECORD); answers the code
//   quit                 ends the context and the process
//
// Usage: nxdesk_other_user DBDIR NETDIR TMPDIR NAME. It answers "ready"
// once its context is up. Texts are given to nxsql as they come (the tests
// keep them ASCII).
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <sstream>
#include <string>

#include "nxcore.h"
#include "nxsql.h"

namespace {

int16_t TableHandle(const std::string& dir, const std::string& table) {
  // nxsql opens a table on its first statement; the handle is its own.
  std::string probe = "select recno from " + table + " where recno = 1;";
  SQLEVAL(0, probe.c_str());
  SQLHIGHCLOSERESULTS(0);
  SQLCLEARRESULTS(0);
  int16_t handle = -1;
  std::string name = dir + "/" + table;
  if (NXTABLEHANDLEBYNAME(name.c_str(), &handle) < 0) return -1;
  return handle;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 5) {
    std::fprintf(stderr, "usage: nxdesk_other_user DBDIR NETDIR TMPDIR NAME\n");
    return 2;
  }
  const std::string dir = argv[1];
  if (chdir(dir.c_str()) != 0) return 3;
  TNlInitRec rec{};
  rec.Nx.TablesCnt = 20;
  rec.Nx.TaskHandles = 5;
  rec.Nx.NxHandles = 100;
  rec.Nx.LockTout = 1;
  rec.Nx.PollDelay = 1;
  rec.Nx.TransTout = 1;
  rec.Nx.TransMode = 3;
  rec.Nx.TmpPath = argv[3];
  rec.Nx.NetPath = argv[2];
  rec.Nx.NetName = argv[4];
  rec.Nx.TrtPath = argv[2];
  rec.SabCount = 100;
  rec.StackSize = 400;
  rec.OpenMode = 9;  // shared tables, photo mode: what the desk uses
  if (SQLINIT(&rec) != 0) return 4;
  std::cout << "ready" << std::endl;
  std::string line;
  while (std::getline(std::cin, line)) {
    std::istringstream in(line);
    std::string word;
    in >> word;
    if (word == "quit") break;
    if (word == "sql") {
      std::string text;
      std::getline(in, text);
      int32_t rc = SQLEVAL(0, text.c_str());
      std::cout << rc << ' ' << SQLNXERROR() << ' ' << SQLLASTERROR() << std::endl;
      SQLHIGHCLOSERESULTS(0);
      SQLCLEARRESULTS(0);
    } else if (word == "hold" || word == "release") {
      std::string table;
      int32_t recno = 0;
      in >> table >> recno;
      int16_t handle = TableHandle(dir, table);
      int32_t rc = handle < 0          ? -1000
                   : word == "hold"    ? NXHOLDRECORD(handle, recno)
                                       : NXRELEASERECORD(handle, recno);
      std::cout << rc << std::endl;
    } else {
      std::cout << "?" << std::endl;
    }
  }
  SQLDONE();
  return 0;
}
