/*
 * nxsql.h - the public C interface of libnxsql.so, the SQL library.
 */
#ifndef NXSQL_H_
#define NXSQL_H_

#include <stddef.h>
#include <stdint.h>

#if defined(NX_BUILDING_NXSQL)
#define NXSQLAPI __attribute__((visibility("default")))
#else
#define NXSQLAPI
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* The address of the calling thread's SQL context, or 0 when it has none. */
NXSQLAPI void* SQLQCONTEXTPTR(void);

#ifdef __cplusplus
}
#endif

#endif /* NXSQL_H_ */
