#pragma once
// The context's SpillStore (engine/mem/spill_store.h): the memory layer's
// virtual files spill into unique temporary files of the context
// (engine/io/temp_files.h), entered in its open-file table and read and
// written through the file wrappers (yield, break flag, failure record). A
// spill file is closed and deleted when it is destroyed.
//
// Thread rules: owner thread of the context only.

#include <memory>

#include "engine/env/context.h"
#include "engine/mem/spill_store.h"

namespace nx::io {

std::unique_ptr<SpillStore> MakeContextSpillStore(Context& cx);

}  // namespace nx::io
