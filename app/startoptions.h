#pragma once
#include <QString>
#include <QStringList>
#include <QUrl>

namespace App {
// What the command line and the environment say about where the quote
// document comes from.
struct StartOptions {
    QUrl quoteUrl;
    QString error; // why the program cannot start; empty when it can
};

// The name of the environment variable that gives the quote document's URL.
inline const char *quoteUrlVariable()
{
    return "TIKVORA_QUOTE_URL";
}

// Reads `arguments` (the program's, Qt's own already taken out) and the
// environment's value of TIKVORA_QUOTE_URL. The option wins over the
// variable, the variable over the built-in address. --help and --version
// print and exit, as command-line programs do.
StartOptions readStartOptions(const QStringList &arguments, const QString &environmentUrl);

} // namespace App
