// Exports of the SQL library's life cycle.
#include "nxsql.h"

extern "C" NXSQLAPI void* SQLQCONTEXTPTR(void) { return nullptr; }
