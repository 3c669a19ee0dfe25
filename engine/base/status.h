#pragma once
// Status: the outcome of an internal operation, a completion code plus an
// optional detail for diagnostics. StatusOr<T> carries a value on success.
//
// A Status must be looked at: [[nodiscard]] catches the obvious drops, and
// swallowing one on purpose is written as IgnoreError() so it can be found.
// Failures are reported to the host (completion-code callback) in exactly one
// place, the export guard, not where they are created.

#include <cstdint>
#include <optional>
#include <string>
#include <utility>

#include "engine/base/completion_codes.h"

namespace nx {

class [[nodiscard]] Status {
 public:
  Status() = default;
  explicit Status(Code code) : code_(code) {}
  Status(Code code, std::string detail) : code_(code), detail_(std::move(detail)) {}

  static Status Ok() { return Status(); }

  bool ok() const { return code_ == Code::kOk; }
  Code code() const { return code_; }
  // The completion code as the exports give it (0 or -1..-101).
  int16_t c_code() const { return static_cast<int16_t>(code_); }
  const std::string& detail() const { return detail_; }

  void IgnoreError() const {}

  friend bool operator==(const Status& a, const Status& b) { return a.code_ == b.code_; }

 private:
  Code code_ = Code::kOk;
  std::string detail_;
};

template <typename T>
class [[nodiscard]] StatusOr {
 public:
  StatusOr(T value) : value_(std::move(value)) {}  // NOLINT: implicit by design
  StatusOr(Status status) : status_(std::move(status)) {}  // NOLINT
  StatusOr(Code code) : status_(code) {}  // NOLINT

  bool ok() const { return status_.ok(); }
  const Status& status() const { return status_; }
  Code code() const { return status_.code(); }

  T& value() & { return *value_; }
  const T& value() const& { return *value_; }
  T&& value() && { return std::move(*value_); }
  T* operator->() { return &*value_; }
  const T* operator->() const { return &*value_; }
  T& operator*() & { return *value_; }
  const T& operator*() const& { return *value_; }

 private:
  Status status_;
  std::optional<T> value_;
};

}  // namespace nx

#define NX_STATUS_CONCAT_INNER(a, b) a##b
#define NX_STATUS_CONCAT(a, b) NX_STATUS_CONCAT_INNER(a, b)

// Returns the status from the enclosing function when it is not ok.
#define NX_RETURN_IF_ERROR(expr)             \
  do {                                       \
    ::nx::Status nx_status_ = (expr);        \
    if (!nx_status_.ok()) return nx_status_; \
  } while (0)

// NX_ASSIGN_OR_RETURN(auto x, MakeX()): declares x from a StatusOr or returns its status.
#define NX_ASSIGN_OR_RETURN(lhs, expr) \
  NX_ASSIGN_OR_RETURN_IMPL(NX_STATUS_CONCAT(nx_statusor_, __LINE__), lhs, expr)
#define NX_ASSIGN_OR_RETURN_IMPL(tmp, lhs, expr) \
  auto tmp = (expr);                             \
  if (!tmp.ok()) return tmp.status();            \
  lhs = std::move(tmp).value()
