#include "sql/query/query_results.h"

#include "nxcore.h"
#include "sql/query/result_slots.h"

namespace nx::sql {

QueryResults::~QueryResults() {
  if (slots != nullptr) {
    if (TSAB* sab = slots->Get(slot); sab != nullptr && open) NXCLOSERESULTS(sab);
    slots->Free(slot);
  }
  for (QueryTable& t : tables) {
    if (t.handle >= 0) NXTABLECLOSE(t.handle);
  }
}

}  // namespace nx::sql
