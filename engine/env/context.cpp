/*
 * Implements the out-of-line members of Context: deriving the two context letters from the number,
 * storing the names and heaps, dropping the heaps early, and turning a failed Status into a single
 * report to the caller's error callback.
 */
#include "engine/env/context.h"

namespace nx {

Context::~Context() = default;

std::string Context::letters() const {
  std::string s(2, 'A');
  // Only the low 8 bits of the number count, 4 per letter; for example, number 128 (0x80) gives
  // 'A'+8 and 'A'+0, which is "IA".
  s[0] = static_cast<char>('A' + ((number_ >> 4) & 0xF));
  s[1] = static_cast<char>('A' + (number_ & 0xF));
  return s;
}

void Context::set_names(std::string net_name, std::string tmp_dir, std::string net_dir,
                        std::string trt_path) {
  net_name_ = std::move(net_name);
  tmp_dir_ = std::move(tmp_dir);
  net_dir_ = std::move(net_dir);
  trt_path_ = std::move(trt_path);
}

void Context::set_heaps(std::unique_ptr<Heap> main, std::unique_ptr<Heap> system) {
  main_heap_ = std::move(main);
  system_heap_ = std::move(system);
}

void Context::FreeHeaps() {
  main_heap_.reset();
  system_heap_.reset();
}

void ReportFailure(Context& cx, const Status& status) {
  // Success returns here, so the callback is reached only for failures.
  if (status.ok()) return;
  cx.callbacks().Error(cx, CodeNumber(status.code()));
}

}  // namespace nx
