/*
 * Holds one installed ask function in a function-local static. Installing a new one returns the
 * previous one so it can be restored, and asking with nothing installed gives empty text.
 */
#include "desk/components/ask_seam.h"

namespace nx::desk {
namespace {

AskFunction& current() {
  static AskFunction ask;
  return ask;
}

}  // namespace

AskFunction setAskFunction(AskFunction ask) {
  AskFunction previous = std::move(current());
  current() = std::move(ask);
  return previous;
}

QString askText(const QString& question) { return current() ? current()(question) : QString(); }

}  // namespace nx::desk
