/* Starts the SQL library on the database configured in NORVEX.INI and runs a query. */
#include <stdio.h>
#include <nxsql.h>

static int32_t print(const char *text) { return puts(text) < 0 ? -1 : 0; }

int main(void) {
  TNlInitRec init = {0};
  init.OnPrint = print;
  if (SQLINIT(&init) != 0) return 1;
  int32_t rc = SQLEVAL(0, "var n; n = 6 * 7; ? 'answer: ' + char(n);");
  SQLDONE();
  return rc == 0 ? 0 : 1;
}
