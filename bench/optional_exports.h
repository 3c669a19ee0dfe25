#pragma once
// Exports of records, key search and table update that the benchmarks call,
// declared weak: the program links against an engine build that lacks some
// of them, and a benchmark that needs a missing one skips with a message
// instead of breaking the build of every benchmark.

#include "nxcore.h"

#pragma weak NXRECORDADD
#pragma weak NXREADRECORD
#pragma weak NXNULLRECORD
#pragma weak NXSTRINGTOCHARS
#pragma weak NXTABLERECORDLEN
#pragma weak NXUPDATETABLE
#pragma weak NXSEARCH

namespace nx::bench {

// The name of the first of these exports missing from this build, or null.
inline const char* MissingRecordExport() {
  struct Export {
    const char* name;
    bool present;
  };
  const Export all[] = {
      {"NXRECORDADD", NXRECORDADD != nullptr},
      {"NXREADRECORD", NXREADRECORD != nullptr},
      {"NXNULLRECORD", NXNULLRECORD != nullptr},
      {"NXSTRINGTOCHARS", NXSTRINGTOCHARS != nullptr},
      {"NXTABLERECORDLEN", NXTABLERECORDLEN != nullptr},
      {"NXUPDATETABLE", NXUPDATETABLE != nullptr},
      {"NXSEARCH", NXSEARCH != nullptr},
  };
  for (const Export& e : all) {
    if (!e.present) return e.name;
  }
  return nullptr;
}

}  // namespace nx::bench
