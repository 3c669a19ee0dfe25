/*
 * Switches the calling thread to a shared, lazily created "C" numeric locale for the object's
 * lifetime, then restores the thread's previous locale.
 */
#include "sql/value/c_numeric.h"

namespace nx::sql {
namespace {

locale_t CLocale() {
  static const locale_t c = newlocale(LC_NUMERIC_MASK, "C", static_cast<locale_t>(nullptr));
  return c;
}

}  // namespace

CNumericScope::CNumericScope() {
  if (CLocale() != nullptr) previous_ = uselocale(CLocale());
}

CNumericScope::~CNumericScope() {
  if (previous_ != nullptr) uselocale(previous_);
}

}  // namespace nx::sql
