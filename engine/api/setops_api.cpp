// Exports of set operations, sorting, distinct results and division.
#include <cstring>
#include <initializer_list>
#include <utility>

#include "engine/api/api_guard.h"
#include "engine/query/setops/set_ops.h"
#include "engine/query/sort/sort.h"
#include "nxcore.h"

namespace {

// Runs an operation that fills |result|: on failure the result is zero with
// the code at its offset 4 -- unless it is also an operand, which a failure
// leaves as it was (its content stays reachable and is not lost). The body
// is taken as it is, never wrapped in a std::function: wrapping may allocate
// outside the export guard and let std::bad_alloc leave the export.
template <typename Body>
int32_t Run(TSAB* result, std::initializer_list<const TSAB*> operands, Body&& body) {
  int32_t code = nx::RunExport([&](nx::Context& cx) { return body(cx); });
  if (result != nullptr) {
    bool operand = false;
    for (const TSAB* o : operands) operand = operand || o == result;
    if (code < 0 && !operand) std::memset(static_cast<void*>(result), 0, sizeof *result);
    result->Code = static_cast<int16_t>(code < 0 ? code : 0);
  }
  return code;
}

template <typename Body>
TSAB* RunForRecord(TSAB* result, std::initializer_list<const TSAB*> operands, Body&& body) {
  return Run(result, operands, std::forward<Body>(body)) < 0 ? nullptr : result;
}

TSAB* Combine(TSAB* result, TSAB* first, TSAB* second, nx::query::SetOp op) {
  return RunForRecord(result, {first, second}, [&](nx::Context& cx) {
    return nx::query::CombineResults(cx, result, first, second, op);
  });
}

}  // namespace

extern "C" NXAPI TSAB* NXANDRESULTS(TSAB* result, TSAB* first, TSAB* second) {
  return Combine(result, first, second, nx::query::SetOp::kAnd);
}

extern "C" NXAPI TSAB* NXORRESULTS(TSAB* result, TSAB* first, TSAB* second) {
  return Combine(result, first, second, nx::query::SetOp::kOr);
}

extern "C" NXAPI TSAB* NXXORRESULTS(TSAB* result, TSAB* first, TSAB* second) {
  return Combine(result, first, second, nx::query::SetOp::kXor);
}

extern "C" NXAPI TSAB* NXNOTRESULTS(TSAB* result, TSAB* operand) {
  return RunForRecord(result, {operand}, [&](nx::Context& cx) {
    return nx::query::NegateResult(cx, result, operand);
  });
}

extern "C" NXAPI int32_t NXSORTRESULTS(TSAB* result, TSAB* source, const int16_t* keys,
                                       int16_t count) {
  return Run(result, {source}, [&](nx::Context& cx) {
    return nx::query::SortResults(cx, result, source, keys, count, nullptr, nullptr);
  });
}

extern "C" NXAPI int32_t NXSORTRESULTSBYUSER(TSAB* result, TSAB* source, const int16_t* keys,
                                             int16_t count, TNXSORTCOMPARE compare, void* user) {
  return Run(result, {source}, [&](nx::Context& cx) {
    return nx::query::SortResults(cx, result, source, keys, count, compare, user);
  });
}

extern "C" NXAPI int32_t NXDISTINCTRESULTS(TSAB* result, TSAB* source, const uint16_t* elements,
                                           int16_t count) {
  return Run(result, {source}, [&](nx::Context& cx) {
    return nx::query::DistinctResults(cx, result, source, elements, count, false, 0, 0);
  });
}

extern "C" NXAPI int32_t NXDISTINCTRESULTSBYCOUNT(TSAB* result, TSAB* source,
                                                  const uint16_t* elements, int16_t count,
                                                  int32_t minimum, int32_t maximum) {
  return Run(result, {source}, [&](nx::Context& cx) {
    return nx::query::DistinctResults(cx, result, source, elements, count, true, minimum,
                                      maximum);
  });
}

extern "C" NXAPI TSAB* NXDIVISION(TSAB* result, TSAB* dividend, int16_t quotient_key,
                                  TSAB* divisor) {
  if (result == nullptr) return nullptr;
  return RunForRecord(result, {dividend, divisor}, [&](nx::Context& cx) {
    return nx::query::Divide(cx, result, dividend, quotient_key, divisor);
  });
}
