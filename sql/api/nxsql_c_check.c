/* Compiled as C: the public header must be valid C on its own. */
#include "nxsql.h"

int nl_c_check_record_size(void);
int nl_c_check_record_size(void) {
  TNlInitRec rec = {0};
  rec.OnPrint = NX_NO_CALLBACK(TSQLPRINTFUNC);
  return (int)sizeof rec + (rec.OnPrint != 0);
}
