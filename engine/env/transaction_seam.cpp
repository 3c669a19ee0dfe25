// The transaction system's start for a new context. The transaction layer
// takes this over (engine/trans); until then there is nothing to start.
#include "engine/env/lifecycle.h"

namespace nx {

Status StartTransactionSystem(Context&) { return Status::Ok(); }

}  // namespace nx
