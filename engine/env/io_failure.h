#pragma once
// Recording I/O failures: the last failure (operation, system code, file
// name) is kept in the context and in the process-wide fallback record, and
// reported through the context's I/O error callback. Every file and
// directory failure of the engine goes through here.
//
// Thread rules: |cx| is the calling thread's context or null (no context: only
// the fallback record is written).

#include <string_view>

#include "engine/base/status.h"
#include "engine/env/context.h"

namespace nx {

enum class IoReport {
  kReport,  // through the I/O error callback (not for creation + "File exists")
  kSilent,  // recorded only (a refused shared open of a caller who waits)
};

// Records the failure (|system_code| made positive, |name| cut to 140
// characters) and, unless silent or a creation that found the file existing
// (operation 3, code 80), calls the I/O error callback. Gives kIoError (-1).
Status RecordIoFailure(Context* cx, int system_code, int op, std::string_view name,
                       IoReport report = IoReport::kReport);

// Clears the context's last I/O failure.
void ClearIoFailure(Context& cx);

// The last I/O failure of |cx|, or the process-wide one when |cx| is null.
IoFailure LastIoFailure(Context* cx);

}  // namespace nx
