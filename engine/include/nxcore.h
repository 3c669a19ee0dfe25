/*
 * nxcore.h - the public C interface of libnxcore.so, the storage and query engine.
 *
 * Every function returns a 32-bit int whose low 16 bits are a completion code
 * (0 or positive: success; -1..-101: failure, see NXERRORMESSAGE), or a pointer.
 * Callers test the sign. Each calling thread works in a context of its own,
 * created by NXINIT and destroyed by NXSHUT; any other call on a thread without
 * a context gives -87.
 */
#ifndef NXCORE_H_
#define NXCORE_H_

#include <stddef.h>
#include <stdint.h>

#if defined(NX_BUILDING_NXCORE)
#define NXAPI __attribute__((visibility("default")))
#else
#define NXAPI
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* Process-wide console-interrupt switch: gives the previous value. */
NXAPI int32_t NXCTRLCTRL(int32_t value);

#ifdef __cplusplus
}
#endif

#endif /* NXCORE_H_ */
