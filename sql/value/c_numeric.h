#pragma once
// Numbers are written and read with a decimal point whatever the host
// program's locale says: a CNumericScope switches the calling thread to the
// "C" numeric conventions for its lifetime (uselocale, so other threads are
// not affected).

#include <locale.h>

namespace nx::sql {

class CNumericScope {
 public:
  CNumericScope();
  ~CNumericScope();
  CNumericScope(const CNumericScope&) = delete;
  CNumericScope& operator=(const CNumericScope&) = delete;

 private:
  locale_t previous_ = nullptr;
};

}  // namespace nx::sql
