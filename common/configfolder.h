#pragma once
#include <QString>

namespace Common {

// Where Tikvora's configuration is kept, by the XDG rules: $XDG_CONFIG_HOME/tikvora
// when that is an absolute path, else ~/.config/tikvora. The quote service's
// rules file (and the receivers in it) and its owner's key are there; the
// window reads the receivers from there too.
QString configFolder();

// The rules file in it, rules.toml.
QString defaultRulesPath();

// Where Tikvora keeps what it learns as it runs: $XDG_STATE_HOME/tikvora when
// that is an absolute path, else ~/.local/state/tikvora.
QString stateFolder();

} // namespace Common
