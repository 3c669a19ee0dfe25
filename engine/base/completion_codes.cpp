/*
 * Builds the text table from the completion-code list, with an empty text at index 0 so that code
 * n's text sits at index n.
 */
#include "engine/base/completion_codes.h"

namespace nx {
namespace {

constexpr std::string_view kTexts[kCodeCount + 1] = {
    "",
#define NX_CODE_TEXT(name, number, text) text,
    NX_COMPLETION_CODES(NX_CODE_TEXT)
#undef NX_CODE_TEXT
};

}  // namespace

std::string_view CodeText(int n) {
  if (n < 0) n = -n;
  if (n > kCodeCount) n = kCodeCount;
  return kTexts[n];
}

}  // namespace nx
