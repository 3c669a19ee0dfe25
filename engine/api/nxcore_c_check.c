/* Compiled as C: the public header must be valid C on its own. */
#include "nxcore.h"

int nx_c_check_record_size(void);
int nx_c_check_record_size(void) {
  TNxInitRec rec = {0};
  rec.Yld = NX_NO_CALLBACK(TUFYLD);
  return (int)sizeof rec + (rec.Yld != 0);
}
