#pragma once
// The progress indicator of one long operation (an index build, an update, a
// repair, a verification): started with the operation's kind, the table or
// key name and the total work, advanced in steps of about a hundredth of the
// total, and ended when the meter goes, also on failure. The host's callback
// takes 32-bit figures, so totals beyond 31 bits are told in larger units;
// the steps never add up to more than the total.
//
// Thread rules: owner thread of the context only.

#include <cstdint>
#include <string>

#include "engine/env/context.h"

namespace nx {

class ProgressMeter {
 public:
  ProgressMeter(Context& cx, int kind, const std::string& name, uint64_t total);
  ~ProgressMeter();
  ProgressMeter(const ProgressMeter&) = delete;
  ProgressMeter& operator=(const ProgressMeter&) = delete;

  void Add(uint64_t amount);

 private:
  void Flush();

  Context& cx_;
  unsigned shift_ = 0;
  uint64_t total_ = 0, step_ = 1, raw_ = 0, told_ = 0;
};

}  // namespace nx
