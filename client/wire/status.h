#pragma once
// Outcome of a client operation: a client or packet-layer code (0 = success)
// and, for failures, the text that goes to the notification callback.

#include <cstdint>
#include <string>
#include <utility>

namespace nxc {

// Codes the client gives back (the public header lists them for callers).
enum ClientCode : int32_t {
  kOk = 0,
  kEngineFailure = -2000,
  kCommFailure = -20001,
  kInterrupted = -20002,
  kNoState = -20003,
  kNoArgument = -20004,
  kBusy = -20005,
  kNoCipher = -20006,
  kNoSession = -20007,
  kTooBig = -20008,
  // Packet layer: end of data / bad packet, and a CRC that does not check.
  kPacketFailure = -66,
  kCrcFailure = -73,
  // The socket break request cannot be sent.
  kBreakFailure = -63,
};

class [[nodiscard]] Status {
 public:
  Status() = default;
  Status(int32_t code, std::string text) : code_(code), text_(std::move(text)) {}
  static Status Ok() { return Status(); }
  bool ok() const { return code_ == 0; }
  int32_t code() const { return code_; }
  const std::string& text() const { return text_; }
  void IgnoreError() const {}

 private:
  int32_t code_ = 0;
  std::string text_;
};

// printf-style text of at most 255 characters (the notification buffer).
std::string Format(const char* format, ...) __attribute__((format(printf, 1, 2)));

#define NXC_RETURN_IF_ERROR(expr)              \
  do {                                         \
    ::nxc::Status nxc_status_ = (expr);        \
    if (!nxc_status_.ok()) return nxc_status_; \
  } while (0)

}  // namespace nxc
