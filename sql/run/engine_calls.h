#pragma once
// The few engine services the runner and the built-ins use directly. They are
// implemented beside the exports (sql/api), the only place that includes the
// engine's public header.

#include <cstdint>
#include <string>

namespace nx::sql {

// The engine's message text of a completion code ("" without an engine context).
std::string EngineErrorMessage(int32_t code);
// The engine's text of its last I/O failure.
std::string EngineIoMessage();

}  // namespace nx::sql
