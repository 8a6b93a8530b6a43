#include "gateway/service/options.h"
#include "common/download.h"
#include "gateway/exchanges/exchange.h"

#include <QCommandLineParser>
#include <QDir>
#include <QFileInfo>
#include <QSettings>
#include <QUrl>
#include <functional>
#include <memory>

namespace Gateway {

namespace {
// A value of an option: applied to the options, or why it cannot be.
using Applied = std::optional<QString>;

Applied positive(const QString &text, const QString &what, int *into)
{
    bool ok = false;
    const int value = text.toInt(&ok);
    if (!ok || value <= 0)
        return QStringLiteral("%1 must be a positive whole number, not \"%2\"").arg(what, text);
    *into = value;
    return std::nullopt;
}

// ADDRESS:PORT, [IPv6]:PORT, localhost:PORT, or an address alone.
Applied listenOn(Options &o, const QString &text)
{
    QString host = text;
    QString port;
    if (text.startsWith(u'[')) {
        const int close = text.indexOf(u']');
        if (close < 0 || (close + 1 < text.size() && text.at(close + 1) != u':'))
            return QStringLiteral("--listen needs [ADDRESS]:PORT, not \"%1\"").arg(text);
        host = text.mid(1, close - 1);
        port = text.mid(close + 2);
    } else if (text.count(u':') == 1) {
        const int colon = text.indexOf(u':');
        host = text.left(colon);
        port = text.mid(colon + 1);
    }
    if (host.compare(QLatin1String("localhost"), Qt::CaseInsensitive) == 0) {
        o.address = QHostAddress::LocalHost;
        o.hostName = QStringLiteral("localhost");
    } else {
        o.address = QHostAddress(host);
        if (o.address.isNull())
            return QStringLiteral("--listen needs ADDRESS:PORT, not \"%1\"").arg(text);
        // Its front answers only to names of this machine (the guard against
        // DNS rebinding), so another address would refuse every request.
        if (!o.address.isLoopback())
            return QStringLiteral("--listen: %1 is not a loopback address; tikvora-quoted serves this machine only "
                                  "(127.0.0.1, [::1] or localhost)")
                .arg(host);
    }
    if (!port.isEmpty()) {
        bool ok = false;
        const uint number = port.toUInt(&ok);
        if (!ok || number > 65535)
            return QStringLiteral("the port must be a number from 0 (any free port) to 65535, not \"%1\"").arg(port);
        o.port = quint16(number);
    }
    return std::nullopt;
}

// EXCHANGE=URL, for --base-url and --stream-url.
Applied exchangeUrl(QMap<QString, QString> &urls, const QString &option, const QString &text, bool needsStream)
{
    const int eq = text.indexOf(u'=');
    const Exchange *exchange = eq > 0 ? findExchange(text.left(eq)) : nullptr;
    if (!exchange || (needsStream && !exchange->hasStream()))
        return QStringLiteral("%1 needs EXCHANGE=URL with a known exchange, not \"%2\"").arg(option, text);
    urls.insert(exchange->name().toLower(), text.mid(eq + 1));
    return std::nullopt;
}

QStringList knownNames()
{
    QStringList names;
    for (const Exchange &e : knownExchanges())
        names << e.name();
    return names;
}

Applied exchangesOf(Options &o, const QString &list)
{
    for (const QString &name : list.split(u',', Qt::SkipEmptyParts)) {
        if (!findExchange(name.trimmed()))
            return QStringLiteral("unknown exchange \"%1\" (known: %2)").arg(name.trimmed(), knownNames().join(", "));
        o.exchanges << name.trimmed();
    }
    return std::nullopt;
}

Applied positiveNumber(const QString &text, const QString &what, std::optional<double> *into)
{
    bool ok = false;
    const double value = text.toDouble(&ok);
    if (!ok || !(value > 0))
        return QStringLiteral("%1 must be a positive number, not \"%2\"").arg(what, text);
    *into = value;
    return std::nullopt;
}

// One option of the command line and of the configuration file (same key).
struct Option {
    QCommandLineOption option;
    std::function<Applied(Options &, const QString &)> apply;
};

std::vector<Option> valueOptions()
{
    return {
        {{"listen",
          "Loopback address and port to listen on: 127.0.0.1:PORT (any 127.x.y.z), [::1]:PORT or localhost:PORT "
          "(default 127.0.0.1:8787); the service serves this machine only.",
          "address:port"},
         listenOn},
        {{"exchanges", "Comma-separated exchanges to poll (default all: " + knownNames().join(',') + ").", "list"},
         exchangesOf},
        {{"interval", "Seconds between two polls of one exchange (default 10, at least 2).", "seconds"},
         [](Options &o, const QString &v) {
             const Applied why = positive(v, "--interval", &o.intervalSeconds);
             o.intervalSeconds = qMax(2, o.intervalSeconds);
             return why;
         }},
        {{"stale", "Show quotes older than this many seconds as stale (default 120).", "seconds"},
         [](Options &o, const QString &v) { return positive(v, "--stale", &o.staleSeconds); }},
        {{"fx-interval", "Seconds between USD/CNY rate updates (default 14400).", "seconds"},
         [](Options &o, const QString &v) { return positive(v, "--fx-interval", &o.fxIntervalSeconds); }},
        {{"fx-url", "Where the USD/CNY rate comes from (a Frankfurter-style JSON answer).", "url"},
         [](Options &o, const QString &v) {
             o.fxUrl = v;
             return Applied();
         }},
        {{"rate", "USD/CNY rate to use while no fetched or saved rate is known.", "yuan"},
         [](Options &o, const QString &v) { return positiveNumber(v, "--rate", &o.fallbackRate); }},
        {{"state-dir",
          "Where the last good USD/CNY rate and the markets' history are kept (default $XDG_STATE_HOME/tikvora).",
          "folder"},
         [](Options &o, const QString &v) {
             o.stateDir = v;
             return Applied();
         }},
        {{"rules", "The alert rules the service watches (default $XDG_CONFIG_HOME/tikvora/rules.toml).", "file"},
         [](Options &o, const QString &v) {
             o.rulesFile = v;
             return Applied();
         }},
        {{"alert-url",
          "Where alerts are pushed (an http or https address, as https://ntfy.sh/your-topic) unless the rules say "
          "otherwise; also TIKVORA_ALERT_URL.",
          "url"},
         [](Options &o, const QString &v) {
             if (!Common::isHttpAddress(QUrl(v)))
                 return Applied(QStringLiteral("--alert-url is no http:// or https:// address"));
             o.alertUrl = v;
             return Applied();
         }},
        {{"seed", "Seed of the simulated markets (default 1).", "number"},
         [](Options &o, const QString &v) {
             bool ok = false;
             o.seed = v.toULongLong(&ok);
             return ok ? Applied() : Applied(QStringLiteral("--seed must be a whole number"));
         }},
    };
}
} // namespace

QString stateDirectory(const Options &options)
{
    if (!options.stateDir.isEmpty())
        return options.stateDir;
    QString state = qEnvironmentVariable("XDG_STATE_HOME");
    if (!QDir::isAbsolutePath(state))
        state = QDir::homePath() + QStringLiteral("/.local/state");
    return state + QStringLiteral("/tikvora");
}

namespace {
QString configDirectory()
{
    QString config = qEnvironmentVariable("XDG_CONFIG_HOME");
    if (!QDir::isAbsolutePath(config))
        config = QDir::homePath() + QStringLiteral("/.config");
    return config + QStringLiteral("/tikvora");
}
} // namespace

QString rulesPath(const Options &options)
{
    if (!options.rulesFile.isEmpty())
        return options.rulesFile;
    return configDirectory() + QStringLiteral("/rules.toml");
}

QString ownerKeyPath()
{
    return configDirectory() + QStringLiteral("/owner-key");
}

QUrl pageAddress(const Options &o, quint16 port)
{
    QUrl page;
    page.setScheme(QStringLiteral("http"));
    page.setHost(o.hostName.isEmpty() ? o.address.toString() : o.hostName); // an IPv6 address in brackets
    page.setPort(port);
    page.setPath(QStringLiteral("/"));
    return page;
}

QString alertStorePath(const Options &o)
{
    return stateDirectory(o) + (o.demo ? QStringLiteral("/alerts-demo.sqlite") : QStringLiteral("/alerts.sqlite"));
}

ExchangeFeed::Settings exchangeFeedSettings(const Options &o, const Exchange &exchange)
{
    ExchangeFeed::Settings s;
    s.rest = {o.intervalSeconds, std::chrono::seconds(o.timeoutSeconds), o.maxResponseBytes};
    s.restBaseUrl = o.baseUrls.value(exchange.name().toLower());
    s.streams = o.streams;
    s.streamUrl = o.streamUrls.value(exchange.name().toLower());
    s.stream.silenceCapSeconds = o.streamSilenceSeconds;
    s.stream.firstRetrySeconds = o.streamRetrySeconds;
    s.stream.second = o.streamSecond;
    return s;
}

RateKeeper::Settings rateKeeperSettings(const Options &o)
{
    return {o.fxUrl,
            o.fxIntervalSeconds,
            std::chrono::seconds(o.timeoutSeconds),
            o.maxResponseBytes,
            o.fallbackRate,
            stateDirectory(o) + QStringLiteral("/usdcny.json")};
}

HistoryStore::Settings historyStoreSettings(const Options &o)
{
    HistoryStore::Settings s;
    s.path = stateDirectory(o) + (o.demo ? QStringLiteral("/history-demo.sqlite") : QStringLiteral("/history.sqlite"));
    s.maxPages = o.historyMaxPages;
    return s;
}

std::variant<CommandLine, QString> readCommandLine(const QStringList &arguments)
{
    const std::vector<Option> options = valueOptions();
    const QCommandLineOption base("base-url", "Base URL of one exchange, as EXCHANGE=URL (repeatable; for tests).",
                                  "exchange=url");
    const QCommandLineOption stream(
        "stream-url", "Stream URL of one exchange, as EXCHANGE=URL (repeatable; for tests).", "exchange=url");
    const QCommandLineOption noHistory(
        "no-history", "Keep no history of the markets (the page's charts then show the last hour only).");
    const QCommandLineOption noStreams(
        "no-streams", "Poll the exchanges' REST tickers only, as before streams: quotes up to an interval old.");
    const QCommandLineOption noNotifications(
        "no-notifications", "Show no desktop notification of the rules' alerts (they are pushed all the same).");
    const QCommandLineOption demo(
        "demo", "Serve simulated markets (four dollar markets, one yuan market); no internet needed.");
    const QCommandLineOption page(
        "page", "Print the page's address with the owner's key (who has it may change the alert rules), and end.");
    const QCommandLineOption openPage("open-page", "Open the page with the owner's key in the browser, and end.");
    const QCommandLineOption config("config", "Read options from this INI file first (keys as the long options).",
                                    "file");

    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral(
        "Serves the latest bitcoin tickers of several exchanges as Tikvora's quote document, from their\n"
        "live streams, and from their REST tickers while a stream is down:\n"
        "  GET /bitcoin/bitcurrent  the document (503, with the reason, while there is none)\n"
        "  GET /status              per exchange: state, path (stream or REST), age, errors; the rates\n"
        "  GET /                    a page: the markets live, their history and spreads in charts\n"
        "  GET /history, /events    the charts' columns, and the markets as they change (Server-Sent Events)\n"
        "  GET /alerts              the alert rules it watches (--rules), their states and the recent alerts\n"
        "  GET, PUT /rules          the rules file as the page edits it; the owner's alone (--page)"));
    const QCommandLineOption help = parser.addHelpOption();
    const QCommandLineOption version = parser.addVersionOption();
    for (const Option &o : options)
        parser.addOption(o.option);
    parser.addOptions({base, stream, noStreams, noHistory, noNotifications, demo, page, openPage, config});
    if (!parser.parse(arguments))
        return parser.errorText();
    if (!parser.positionalArguments().isEmpty())
        return QStringLiteral("unexpected argument \"%1\"").arg(parser.positionalArguments().constFirst());

    CommandLine line;
    if (parser.isSet(help)) {
        line.action = CommandLine::Action::ShowHelp;
        line.helpText = parser.helpText();
        return line;
    }
    if (parser.isSet(version)) {
        line.action = CommandLine::Action::ShowVersion;
        return line;
    }

    std::unique_ptr<QSettings> file;
    if (parser.isSet(config)) {
        const QString path = parser.value(config);
        if (!QFileInfo(path).isFile())
            return QStringLiteral("no configuration file %1").arg(path);
        file = std::make_unique<QSettings>(path, QSettings::IniFormat);
        if (file->status() != QSettings::NoError)
            return QStringLiteral("cannot read %1").arg(path);
    }
    // The file's value of a key; INI lists ("a, b") come back as lists.
    auto fileValue = [&](const QString &key) {
        const QVariant v = file ? file->value(key) : QVariant();
        return v.typeId() == QMetaType::QStringList ? v.toStringList().join(u',') : v.toString();
    };

    Options &o = line.options;
    if (parser.isSet(page))
        line.action = CommandLine::Action::PrintPage;
    else if (parser.isSet(openPage))
        line.action = CommandLine::Action::OpenPage;
    // The configuration file first; command-line options override it.
    for (const Option &option : options) {
        const QString name = option.option.names().constFirst();
        const QString v = parser.isSet(option.option) ? parser.value(option.option) : fileValue(name);
        if (v.isEmpty())
            continue;
        if (const Applied why = option.apply(o, v))
            return *why;
    }
    if (file) {
        for (const QString &key : file->childKeys()) {
            if (!key.startsWith(QLatin1String("base-url-")))
                continue;
            if (const Applied why = exchangeUrl(o.baseUrls, "--base-url", key.mid(9) + u'=' + fileValue(key), false))
                return *why;
        }
    }
    for (const QString &v : parser.values(base))
        if (const Applied why = exchangeUrl(o.baseUrls, "--base-url", v, false))
            return *why;
    for (const QString &v : parser.values(stream))
        if (const Applied why = exchangeUrl(o.streamUrls, "--stream-url", v, true))
            return *why;
    o.streams = !(parser.isSet(noStreams) || (file && file->value("no-streams").toBool()));
    o.demo = parser.isSet(demo) || (file && file->value("demo").toBool());
    o.history = !(parser.isSet(noHistory) || (file && file->value("no-history").toBool()));
    o.notifications = !(parser.isSet(noNotifications) || (file && file->value("no-notifications").toBool()));
    // The environment's push address, where neither the line nor the file gave one (never repeated: it may hold a
    // topic).
    if (o.alertUrl.isEmpty() && qEnvironmentVariableIsSet("TIKVORA_ALERT_URL")) {
        const QString url = qEnvironmentVariable("TIKVORA_ALERT_URL");
        if (!Common::isHttpAddress(QUrl(url)))
            return QStringLiteral("TIKVORA_ALERT_URL is no http:// or https:// address");
        o.alertUrl = url;
    }
    return line;
}

} // namespace Gateway
