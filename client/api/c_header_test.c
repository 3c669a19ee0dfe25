/* The public header compiles as C and declares every record and callback. */
#include "nxclient.h"

static int32_t NotifyInC(const char* text, int32_t channel, int32_t letter) {
  (void)text;
  (void)channel;
  return letter;
}

int nxclient_header_compiles_as_c(void);
int nxclient_header_compiles_as_c(void) {
  NXSRVINIT init = {0};
  init.notify_func = NotifyInC;
  init.break_func = NXSRV_NO_CALLBACK;
  TNxDate date = {1, 1, 1900};
  return (int)sizeof(NXSRVVALUE) + (int)sizeof(NXSRVRESULTS) + (int)sizeof(date) +
         (init.notify_func != 0);
}
