// The transaction system's start for a new context (engine/trans).
#include "engine/env/lifecycle.h"
#include "engine/trans/transactions.h"

namespace nx {

Status StartTransactionSystem(Context& cx) { return trans::StartTransactionSystem(cx); }

}  // namespace nx
