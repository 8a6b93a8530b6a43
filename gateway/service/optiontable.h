#pragma once
// The options of the quote service, one table: each option's name, kind,
// words for --help and what its value does to the options (options.h).
#include "gateway/service/options.h"

#include <QString>
#include <functional>
#include <optional>
#include <vector>

namespace Gateway {

// A value of an option: applied to the options, or why it cannot be.
using Applied = std::optional<QString>;

// One option of the command line, also a key of the configuration file
// (but where it says otherwise): a value, a flag, or a value given again
// and again (EXCHANGE=URL; in the file, one key NAME-EXCHANGE each).
struct Option {
    enum class Kind {
        Value,
        Flag,
        Repeatable,
    };
    const char *name;
    Kind kind;
    QString description;
    const char *valueName; // for a value: how the help names it
    std::function<Applied(CommandLine &, const QString &)> apply; // a flag's value is "true"
    bool inFile = true;
    // The live service's alone: under --demo the configuration file's value is not taken (the demo keeps rules
    // and receivers of its own, and the page's edits go to them).
    bool liveOnly = false;
};

// Every option, in the order --help lists them.
std::vector<Option> optionTable();
// An address to push to, or the name of a receiver of the rules file.
bool isPushTarget(const QString &text);

} // namespace Gateway
