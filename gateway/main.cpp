// tikvora-quoted: serves live bitcoin tickers of several exchanges as the
// quote document Tikvora reads, on the loopback interface.
#include "gateway.h"
#include "httpfront.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QSettings>
#include <cstdio>

namespace {
[[noreturn]] void fail(const QString &message)
{
    std::fprintf(stderr, "tikvora-quoted: %s\n", qPrintable(message));
    std::exit(2);
}

int positive(const QString &text, const char *what)
{
    bool ok = false;
    const int value = text.toInt(&ok);
    if (!ok || value <= 0)
        fail(QStringLiteral("%1 must be a positive whole number, not \"%2\"").arg(QLatin1String(what), text));
    return value;
}

void listenOn(GatewayOptions &o, const QString &text)
{
    const int colon = text.lastIndexOf(u':');
    const QHostAddress address(colon > 0 ? text.left(colon) : text);
    if (address.isNull())
        fail(QStringLiteral("--listen needs ADDRESS:PORT, not \"%1\"").arg(text));
    o.address = address;
    if (colon > 0)
        o.port = quint16(positive(text.mid(colon + 1), "the port"));
}

void baseUrl(GatewayOptions &o, const QString &text)
{
    const int eq = text.indexOf(u'=');
    if (eq <= 0 || !findAdapter(text.left(eq)))
        fail(QStringLiteral("--base-url needs EXCHANGE=URL with a known exchange, not \"%1\"").arg(text));
    o.baseUrls.insert(text.left(eq).toLower(), text.mid(eq + 1));
}
} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("tikvora-quoted"));
    QCoreApplication::setApplicationVersion(QStringLiteral(TIKVORA_VERSION));

    QStringList names;
    for (const ExchangeAdapter &a : exchangeAdapters())
        names << a.name;

    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral(
        "Serves the latest bitcoin tickers of several exchanges as Tikvora's quote document:\n"
        "  GET /bitcoin/bitcurrent  the document (503 while no market is fresh)\n"
        "  GET /status              per exchange: last success, last error, next poll; the USD/CNY rate"));
    parser.addHelpOption();
    parser.addVersionOption();
    const QCommandLineOption listen("listen", "Address and port to listen on (default 127.0.0.1:8787).", "address:port");
    const QCommandLineOption exchanges("exchanges", "Comma-separated exchanges to poll (default all: " + names.join(',') + ").", "list");
    const QCommandLineOption interval("interval", "Seconds between two polls of one exchange (default 10, at least 2).", "seconds");
    const QCommandLineOption stale("stale", "Leave out quotes older than this many seconds (default 120).", "seconds");
    const QCommandLineOption fxInterval("fx-interval", "Seconds between USD/CNY rate updates (default 14400).", "seconds");
    const QCommandLineOption fxUrl("fx-url", "Where the USD/CNY rate comes from (a Frankfurter-style JSON answer).", "url");
    const QCommandLineOption rate("rate", "Use this USD/CNY rate instead of fetching one.", "yuan");
    const QCommandLineOption base("base-url", "Base URL of one exchange, as EXCHANGE=URL (repeatable; for tests).", "exchange=url");
    const QCommandLineOption demo("demo", "Serve simulated markets (four dollar markets, one yuan market); no internet needed.");
    const QCommandLineOption seed("seed", "Seed of the simulated markets (default 1).", "number");
    const QCommandLineOption config("config", "Read options from this INI file first (keys as the long options).", "file");
    parser.addOptions({listen, exchanges, interval, stale, fxInterval, fxUrl, rate, base, demo, seed, config});
    parser.process(app);

    GatewayOptions o;
    // The configuration file first; command-line options override it.
    auto value = [&](const QCommandLineOption &opt, const QSettings *file) -> QString {
        const QString name = opt.names().first();
        if (parser.isSet(opt))
            return parser.value(opt);
        return file ? file->value(name).toString() : QString();
    };
    std::unique_ptr<QSettings> file;
    if (parser.isSet(config)) {
        file = std::make_unique<QSettings>(parser.value(config), QSettings::IniFormat);
        if (file->status() != QSettings::NoError)
            fail(QStringLiteral("cannot read %1").arg(parser.value(config)));
    }
    if (const QString v = value(listen, file.get()); !v.isEmpty())
        listenOn(o, v);
    if (const QString v = value(exchanges, file.get()); !v.isEmpty()) {
        for (const QString &name : v.split(u',', Qt::SkipEmptyParts)) {
            if (!findAdapter(name.trimmed()))
                fail(QStringLiteral("unknown exchange \"%1\" (known: %2)").arg(name, names.join(", ")));
            o.exchanges << name.trimmed();
        }
    }
    if (const QString v = value(interval, file.get()); !v.isEmpty())
        o.intervalSeconds = qMax(2, positive(v, "--interval"));
    if (const QString v = value(stale, file.get()); !v.isEmpty())
        o.staleSeconds = positive(v, "--stale");
    if (const QString v = value(fxInterval, file.get()); !v.isEmpty())
        o.fxIntervalSeconds = positive(v, "--fx-interval");
    if (const QString v = value(fxUrl, file.get()); !v.isEmpty())
        o.fxUrl = v;
    if (const QString v = value(rate, file.get()); !v.isEmpty()) {
        bool ok = false;
        o.fixedRate = v.toDouble(&ok);
        if (!ok || *o.fixedRate <= 0)
            fail(QStringLiteral("--rate must be a positive number"));
    }
    for (const QString &v : parser.values(base))
        baseUrl(o, v);
    if (file) {
        for (const QString &key : file->childKeys())
            if (key.startsWith(QLatin1String("base-url-")))
                baseUrl(o, key.mid(9) + u'=' + file->value(key).toString());
    }
    o.demo = parser.isSet(demo) || (file && file->value("demo").toBool());
    if (const QString v = value(seed, file.get()); !v.isEmpty()) {
        bool ok = false;
        o.seed = v.toULongLong(&ok);
        if (!ok)
            fail(QStringLiteral("--seed must be a whole number"));
    }

    QuoteGateway gateway(o);
    HttpFront front(&gateway);
    const quint16 port = front.listen(o.address, o.port);
    if (port == 0)
        fail(QStringLiteral("cannot listen on %1:%2").arg(o.address.toString()).arg(o.port));
    gateway.start();
    std::fprintf(stderr, "tikvora-quoted: %s mode, listening on http://%s:%u/bitcoin/bitcurrent\n",
                 o.demo ? "demo" : "live", qPrintable(o.address.toString()), port);
    return app.exec();
}
