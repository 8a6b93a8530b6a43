#pragma once
#include <QString>
#include <QStringList>
#include <QUrl>
#include "push/receivers.h"
#include <optional>

namespace App {
// What the command line and the environment say about where the quote
// document comes from.
struct StartOptions {
    QUrl quoteUrl;
    std::optional<Push::Receiver> push; // where alerts are pushed to; none: nowhere
    bool desktopNotifications = true;
    std::optional<QString> proxy; // --proxy: every connection out through it (or "direct"); else the environment's
    QString error; // why the program cannot start; empty when it can
};

// The names of the environment variables that give the quote document's URL
// and the URL alerts are pushed to.
inline const char *quoteUrlVariable()
{
    return "TIKVORA_QUOTE_URL";
}
inline const char *alertUrlVariable()
{
    return "TIKVORA_ALERT_URL";
}

// Reads `arguments` (the program's, Qt's own already taken out) and the
// environment's values of TIKVORA_QUOTE_URL and TIKVORA_ALERT_URL. An option
// wins over its variable, the variable over the built-in default. A push
// that names a receiver takes it from the rules file at `rulesPath` (the
// quote service's, ~/.config/tikvora/rules.toml, when empty). --help and
// --version print and exit, as command-line programs do.
StartOptions readStartOptions(const QStringList &arguments, const QString &environmentUrl,
                              const QString &environmentAlertUrl = QString(), const QString &rulesPath = QString());

} // namespace App
