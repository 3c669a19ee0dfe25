/*
 * Keeps one process-wide message-box function in a function-local static. setMessageBoxFunction
 * swaps it and returns the old one; showMessageBox calls it, or prints "caption: text" to standard
 * error when it is empty.
 */
#include "desk/components/message_box_seam.h"

#include <cstdio>

namespace nx::desk {
namespace {

MessageBoxFunction& current() {
  static MessageBoxFunction show;
  return show;
}

}  // namespace

MessageBoxFunction setMessageBoxFunction(MessageBoxFunction show) {
  MessageBoxFunction previous = std::move(current());
  current() = std::move(show);
  return previous;
}

void showMessageBox(MessageKind kind, const QString& caption, const QString& text) {
  if (current()) {
    current()(kind, caption, text);
    return;
  }
  std::fprintf(stderr, "%s: %s\n", caption.toUtf8().constData(), text.toUtf8().constData());
}

}  // namespace nx::desk
