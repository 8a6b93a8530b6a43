#pragma once
#include <QHostAddress>
#include <QMap>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <chrono>
#include <optional>
#include <variant>

namespace Gateway {

// What the quote service is told to do, from its command line and its
// configuration file.
struct Options {
    QHostAddress address = QHostAddress::LocalHost;
    QString hostName; // the listening address as given ("localhost"), if a name
    quint16 port = 8787;
    QStringList exchanges; // empty: all of them
    int intervalSeconds = 10; // between two polls of one exchange
    int staleSeconds = 120; // older quotes are shown as stale
    int fxIntervalSeconds = 4 * 3600;
    int timeoutSeconds = 8; // a poll's whole deadline, from its start
    // How long after the first fresh quote of any exchange the market set is
    // fixed, if not every exchange has answered by then.
    int startupGraceSeconds = 30;
    qint64 maxResponseBytes = 1024 * 1024;
    QMap<QString, QString> baseUrls; // exchange name (lower case) -> base URL
    QString fxUrl = QStringLiteral("https://api.frankfurter.dev/v1/latest?base=USD&symbols=CNY");
    std::optional<double> fallbackRate; // USD/CNY while no fetched or kept rate is known
    QString stateDir; // where the last good rate and the history are kept; empty: $XDG_STATE_HOME/tikvora
    bool streams = true; // the exchanges' live streams, REST as the fallback
    QMap<QString, QString> streamUrls; // exchange name (lower case) -> stream URL
    // For tests with stand-in streams, which beat faster than the exchanges:
    // a cap on every stream's silence limit (never below an exchange's
    // heartbeat and a quarter), and how long a second of the exchanges'
    // documented stream intervals lasts.
    std::optional<int> streamSilenceSeconds;
    std::chrono::milliseconds streamSecond {1000};
    int streamRetrySeconds = 5; // the first wait before a dropped stream is tried again
    bool history = true; // the markets' history, in the state folder
    int historyMaxPages = 0; // a cap on the history file (a disk that fills, in tests); 0: none
    bool demo = false;
    // The demo's alerts carry simulated prices: pushed only when asked (--push), and marked so.
    bool demoPush = false;
    quint64 seed = 1;
    // The alert rules it watches; empty: $XDG_CONFIG_HOME/tikvora/rules.toml, the demo's own in its state folder.
    QString rulesFile;
    QString alertUrl; // where alerts are pushed unless the rules file or a rule says otherwise
    // The service's address as the owner reaches it from outside (a reverse proxy or a VPN of theirs); empty: none.
    QUrl outsideUrl;
    bool notifications = true; // the desktop's, where the service runs in the user's session
    // The way out: a proxy for every connection (or "direct"), else the environment's; per exchange (lower
    // case) a proxy of its own; and this machine's addresses through the proxy too.
    std::optional<QString> proxy;
    QMap<QString, QString> exchangeProxies;
    bool proxyLoopback = false;
};

// What the command line asks for.
struct CommandLine {
    enum class Action {
        Run,
        ShowHelp,
        ShowVersion,
        PrintPage, // the page's address with the owner's key
        OpenPage, // the same, opened in the browser
        TestPush, // a test message through a receiver of the rules file
    };
    Action action = Action::Run;
    Options options;
    QString testReceiver; // with TestPush: its name
    QString helpText;
};

// Reads the service's command line (arguments[0] is the program) and the
// configuration file it names with --config, whose keys are the long
// options; the command line wins. A message saying what is wrong when it
// cannot be read.
std::variant<CommandLine, QString> readCommandLine(const QStringList &arguments);

} // namespace Gateway
