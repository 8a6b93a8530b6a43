// tikvora-quoted: serves live bitcoin tickers of several exchanges as the
// quote document Tikvora reads, on the loopback interface.
#include "demosource.h"
#include "httpfront.h"
#include "livesource.h"
#include "options.h"
#include "shutdownsignals.h"
#include "streamadapters.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QFileInfo>
#include <QSettings>
#include <cstdio>
#include <functional>

using namespace Gateway;

namespace {
[[noreturn]] void fail(const QString &message)
{
    std::fprintf(stderr, "tikvora-quoted: %s\n", qPrintable(message));
    std::exit(2);
}

int positive(const QString &text, const QString &what)
{
    bool ok = false;
    const int value = text.toInt(&ok);
    if (!ok || value <= 0)
        fail(QStringLiteral("%1 must be a positive whole number, not \"%2\"").arg(what, text));
    return value;
}

// ADDRESS:PORT, [IPv6]:PORT, localhost:PORT, or an address alone.
void listenOn(Options &o, const QString &text)
{
    QString host = text;
    QString port;
    if (text.startsWith(u'[')) {
        const int close = text.indexOf(u']');
        if (close < 0 || (close + 1 < text.size() && text.at(close + 1) != u':'))
            fail(QStringLiteral("--listen needs [ADDRESS]:PORT, not \"%1\"").arg(text));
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
            fail(QStringLiteral("--listen needs ADDRESS:PORT, not \"%1\"").arg(text));
        // Its front answers only to names of this machine (the guard against
        // DNS rebinding), so another address would refuse every request.
        if (!o.address.isLoopback())
            fail(QStringLiteral("--listen: %1 is not a loopback address; tikvora-quoted serves this machine only "
                                "(127.0.0.1, [::1] or localhost)")
                     .arg(host));
    }
    if (!port.isEmpty()) {
        bool ok = false;
        const uint number = port.toUInt(&ok);
        if (!ok || number > 65535)
            fail(QStringLiteral("the port must be a number from 0 (any free port) to 65535, not \"%1\"").arg(port));
        o.port = quint16(number);
    }
}

void baseUrl(Options &o, const QString &text)
{
    const int eq = text.indexOf(u'=');
    if (eq <= 0 || !findAdapter(text.left(eq)))
        fail(QStringLiteral("--base-url needs EXCHANGE=URL with a known exchange, not \"%1\"").arg(text));
    o.baseUrls.insert(text.left(eq).toLower(), text.mid(eq + 1));
}

void streamUrl(Options &o, const QString &text)
{
    const int eq = text.indexOf(u'=');
    if (eq <= 0 || !findStreamAdapter(text.left(eq)))
        fail(QStringLiteral("--stream-url needs EXCHANGE=URL with a known exchange, not \"%1\"").arg(text));
    o.streamUrls.insert(text.left(eq).toLower(), text.mid(eq + 1));
}

void exchangesOf(Options &o, const QString &list, const QStringList &known)
{
    for (const QString &name : list.split(u',', Qt::SkipEmptyParts)) {
        if (!findAdapter(name.trimmed()))
            fail(QStringLiteral("unknown exchange \"%1\" (known: %2)").arg(name.trimmed(), known.join(", ")));
        o.exchanges << name.trimmed();
    }
}

double positiveNumber(const QString &text, const QString &what)
{
    bool ok = false;
    const double value = text.toDouble(&ok);
    if (!ok || !(value > 0))
        fail(QStringLiteral("%1 must be a positive number, not \"%2\"").arg(what, text));
    return value;
}

// One option of the command line and of the configuration file (same key).
struct Option {
    QCommandLineOption option;
    std::function<void(Options &, const QString &)> apply; // null: a switch or handled apart
};
} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("tikvora-quoted"));
    QCoreApplication::setApplicationVersion(QStringLiteral(TIKVORA_VERSION));

    QStringList names;
    for (const ExchangeAdapter &a : exchangeAdapters())
        names << a.name;

    const std::vector<Option> options = {
        {{"listen",
          "Loopback address and port to listen on: 127.0.0.1:PORT (any 127.x.y.z), [::1]:PORT or localhost:PORT "
          "(default 127.0.0.1:8787); the service serves this machine only.",
          "address:port"},
         listenOn},
        {{"exchanges", "Comma-separated exchanges to poll (default all: " + names.join(',') + ").", "list"},
         [&](Options &o, const QString &v) { exchangesOf(o, v, names); }},
        {{"interval", "Seconds between two polls of one exchange (default 10, at least 2).", "seconds"},
         [](Options &o, const QString &v) { o.intervalSeconds = qMax(2, positive(v, "--interval")); }},
        {{"stale", "Show quotes older than this many seconds as stale (default 120).", "seconds"},
         [](Options &o, const QString &v) { o.staleSeconds = positive(v, "--stale"); }},
        {{"fx-interval", "Seconds between USD/CNY rate updates (default 14400).", "seconds"},
         [](Options &o, const QString &v) { o.fxIntervalSeconds = positive(v, "--fx-interval"); }},
        {{"fx-url", "Where the USD/CNY rate comes from (a Frankfurter-style JSON answer).", "url"},
         [](Options &o, const QString &v) { o.fxUrl = v; }},
        {{"rate", "USD/CNY rate to use while no fetched or saved rate is known.", "yuan"},
         [](Options &o, const QString &v) { o.fallbackRate = positiveNumber(v, "--rate"); }},
        {{"state-dir", "Where the last good USD/CNY rate is kept (default $XDG_STATE_HOME/tikvora).", "folder"},
         [](Options &o, const QString &v) { o.stateDir = v; }},
        {{"seed", "Seed of the simulated markets (default 1).", "number"},
         [](Options &o, const QString &v) {
             bool ok = false;
             o.seed = v.toULongLong(&ok);
             if (!ok)
                 fail(QStringLiteral("--seed must be a whole number"));
         }},
    };
    const QCommandLineOption base("base-url", "Base URL of one exchange, as EXCHANGE=URL (repeatable; for tests).",
                                  "exchange=url");
    const QCommandLineOption stream(
        "stream-url", "Stream URL of one exchange, as EXCHANGE=URL (repeatable; for tests).", "exchange=url");
    const QCommandLineOption noStreams(
        "no-streams", "Poll the exchanges' REST tickers only, as before streams: quotes up to an interval old.");
    const QCommandLineOption demo(
        "demo", "Serve simulated markets (four dollar markets, one yuan market); no internet needed.");
    const QCommandLineOption config("config", "Read options from this INI file first (keys as the long options).",
                                    "file");

    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral(
        "Serves the latest bitcoin tickers of several exchanges as Tikvora's quote document, from their\n"
        "live streams, and from their REST tickers while a stream is down:\n"
        "  GET /bitcoin/bitcurrent  the document (503, with the reason, while there is none)\n"
        "  GET /status              per exchange: state, path (stream or REST), age, errors; the rates"));
    parser.addHelpOption();
    parser.addVersionOption();
    for (const Option &o : options)
        parser.addOption(o.option);
    parser.addOptions({base, stream, noStreams, demo, config});
    parser.process(app);

    std::unique_ptr<QSettings> file;
    if (parser.isSet(config)) {
        const QString path = parser.value(config);
        if (!QFileInfo(path).isFile())
            fail(QStringLiteral("no configuration file %1").arg(path));
        file = std::make_unique<QSettings>(path, QSettings::IniFormat);
        if (file->status() != QSettings::NoError)
            fail(QStringLiteral("cannot read %1").arg(path));
    }
    // The file's value of a key; INI lists ("a, b") come back as lists.
    auto fileValue = [&](const QString &key) {
        const QVariant v = file ? file->value(key) : QVariant();
        return v.typeId() == QMetaType::QStringList ? v.toStringList().join(u',') : v.toString();
    };

    Options o;
    // The configuration file first; command-line options override it.
    for (const Option &option : options) {
        const QString name = option.option.names().constFirst();
        const QString v = parser.isSet(option.option) ? parser.value(option.option) : fileValue(name);
        if (!v.isEmpty())
            option.apply(o, v);
    }
    if (file) {
        for (const QString &key : file->childKeys())
            if (key.startsWith(QLatin1String("base-url-")))
                baseUrl(o, key.mid(9) + u'=' + fileValue(key));
    }
    for (const QString &v : parser.values(base))
        baseUrl(o, v);
    for (const QString &v : parser.values(stream))
        streamUrl(o, v);
    o.streams = !(parser.isSet(noStreams) || (file && file->value("no-streams").toBool()));
    o.demo = parser.isSet(demo) || (file && file->value("demo").toBool());

    // Up to a thousand connections are held; each needs a file.
    HttpFront::raiseOpenFileLimit();
    ShutdownSignals shutdown;
    QObject::connect(&shutdown, &ShutdownSignals::received, &app, [](int number) {
        std::fprintf(stderr, "tikvora-quoted: ending on signal %d\n", number);
        QCoreApplication::quit();
    });
    std::unique_ptr<QuoteSource> source;
    if (o.demo)
        source = std::make_unique<DemoSource>(o);
    else
        source = std::make_unique<LiveSource>(o);
    HttpFront front(source.get());
    const quint16 port = front.listen(o.address, o.port, o.hostName);
    if (port == 0)
        fail(QStringLiteral("cannot listen on %1:%2").arg(o.address.toString()).arg(o.port));
    source->start();
    const QString shown = o.address.protocol() == QAbstractSocket::IPv6Protocol
        ? QLatin1Char('[') + o.address.toString() + QLatin1Char(']')
        : o.address.toString();
    std::fprintf(stderr, "tikvora-quoted: %s mode, listening on http://%s:%u/bitcoin/bitcurrent\n",
                 o.demo ? "demo" : "live", qPrintable(shown), port);
    const int status = app.exec();
    source->stop();
    return status; // the front stops first, then the source goes
}
