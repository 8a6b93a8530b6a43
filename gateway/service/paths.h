#pragma once
#include <QString>

namespace Gateway {

struct Options;

// Where the service keeps what it keeps, by the XDG rules:
// its configuration in $XDG_CONFIG_HOME/tikvora (~/.config/tikvora), its
// state in $XDG_STATE_HOME/tikvora (~/.local/state/tikvora) or the folder
// given; the demo's state apart from the live one's.
QString configDirectory();
QString stateDirectory(const Options &options);
// The rules file: the one given, or rules.toml in the configuration folder (the demo's: rules-demo.toml in
// the state folder).
QString rulesPath(const Options &options);
// The owner's key: owner-key in the configuration folder.
QString ownerKeyPath();
// The rules' states and the alert log, the markets' history, the last good rate.
QString alertStorePath(const Options &options);
QString historyStorePath(const Options &options);
QString ratePath(const Options &options);
// The desktop notifications the service has shown (its rules' alerts), the
// demo's and the live one's alike: they are on the same screen.
QString shownNotificationsPath(const Options &options);

} // namespace Gateway
