/*
 * Reports one long operation's progress to the host's callbacks, scaling the total into 31 bits;
 * Add accumulates raw amounts and Flush reports the scaled gain, capped at the total.
 */
#include "engine/env/progress_meter.h"

#include <algorithm>

namespace nx {

ProgressMeter::ProgressMeter(Context& cx, int kind, const std::string& name, uint64_t total)
    : cx_(cx) {
  while ((total >> shift_) > 0x7FFFFFFFull) ++shift_;
  // E.g. a total of 5,000,000,000 ends with shift 2 and 1,250,000,000 units.
  total_ = total >> shift_;
  step_ = std::max<uint64_t>(1, total_ / 100);
  cx_.callbacks().ProgressStart(cx_, name.c_str(), static_cast<int32_t>(total_), kind);
}

ProgressMeter::~ProgressMeter() {
  Flush();
  cx_.callbacks().ProgressDone(cx_);
}

void ProgressMeter::Add(uint64_t amount) {
  raw_ += amount;
  if (((raw_ >> shift_) - told_) >= step_) Flush();
}

void ProgressMeter::Flush() {
  uint64_t now = std::min<uint64_t>(raw_ >> shift_, total_);
  if (now <= told_) return;
  cx_.callbacks().ProgressStep(cx_, static_cast<int32_t>(now - told_));
  told_ = now;
}

}  // namespace nx
