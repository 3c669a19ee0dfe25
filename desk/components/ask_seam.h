#pragma once
// The one-line question of the #ask directive. The widgets library installs
// the question form (TAskW) behind it; tests install a function that answers.
// Without either, the answer is empty text.
//
// Thread rules: install and call on the GUI thread.

#include <QString>
#include <functional>

namespace nx::desk {

// Asks |question|; gives the answer (the edit's text whether the person
// confirmed or cancelled, as the question form does).
using AskFunction = std::function<QString(const QString& question)>;

AskFunction setAskFunction(AskFunction ask);
QString askText(const QString& question);

}  // namespace nx::desk
