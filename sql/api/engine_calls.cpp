// The engine services of sql/run/engine_calls.h, over nxcore's exports.
#include "sql/run/engine_calls.h"

#include "nxcore.h"

namespace nx::sql {

std::string EngineErrorMessage(int32_t code) {
  char buffer[80] = {};
  return NXERRORMESSAGE(code, buffer) ? std::string(buffer) : std::string();
}

std::string EngineIoMessage() {
  char buffer[300] = {};
  return NXIOMESSAGE(buffer) ? std::string(buffer) : std::string();
}

}  // namespace nx::sql
