#pragma once
// The receivers of a rules file parsed already: for the rules file's reader,
// which parses it once for its rules and its receivers alike (it speaks
// toml++, which nothing else of the receivers' users sees).
#include "push/receivers.h"

#include <toml++/toml.h>

namespace Push {

std::variant<Receivers, ReceiversMistake> readReceivers(const toml::table &rulesFile);

} // namespace Push
