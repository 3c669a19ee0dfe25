// Exports of the engine environment: contexts, limits and the break flag.
#include <atomic>

#include "nxcore.h"

namespace {
std::atomic<int32_t> g_ctrl_switch{0};
}

extern "C" NXAPI int32_t NXCTRLCTRL(int32_t value) { return g_ctrl_switch.exchange(value); }
