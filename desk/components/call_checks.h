#pragma once
// The result checks of the two thin call layers: the SQL library's wrappers
// (SqlNxRaiseError) and the engine's wrappers (NxRaiseError). Each wrapper
// gives a library result and the condition that makes it a failure; a passing
// result is given back, a failing one raises a component exception.
//
//   condition  SQL library fails when     engine fails when
//   heNil      always                     the result is 0
//   heNz       the result is not 0        always
//   heBig      the result is above 65520  the result is 65520 or above
//   heNeg      the result is below 0      the result is below 0
//
// One-shot suppression: SqlNoRaise / NxNoRaise arm a flag of their layer;
// the next check of that layer reads and clears it and then passes whatever
// the result. Silent mode (NxSilent(true)): a failing engine check raises
// EAbort instead of ENxError.
//
// Failures: the SQL layer raises ESqlError with SQLERRORMESSAGE of the result
// (code page 866, converted to UTF-8) and the result as help context; the
// engine layer raises ENxError with the result as engine code and
// NXMESSAGE of it as text (the message file, when loaded, supplies the text).
// NXMESSAGE needs the calling thread's engine context; without one the text
// is "NX[code]".
//
// Thread rules: the flags are process-wide, as the desk has one thread.

#include <cstdint>

namespace nx::desk {

enum TErrCond { heNil, heNz, heBig, heNeg };

enum class CallLayer { kSql, kNx };

// Whether |result| fails |cond| in |layer| (the table above; no side effects).
bool checkFails(CallLayer layer, int32_t result, TErrCond cond);

int32_t SqlNxRaiseError(int32_t result, TErrCond cond);
int32_t NxRaiseError(int32_t result, TErrCond cond);

void SqlNoRaise();
void NxNoRaise();
void NxSilent(bool on);
bool nxSilent();

}  // namespace nx::desk
