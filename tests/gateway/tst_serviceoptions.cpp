// The quote service's command line and configuration file, read without
// starting the service: what each gives, or the message that says what is
// wrong.
#include "gateway/service/options.h"

#include <QTemporaryDir>
#include <QtTest>

using namespace Gateway;

namespace {
// The options as "key=value" words, for the keys a row names.
QStringList described(const CommandLine &line)
{
    const Options &o = line.options;
    QStringList words;
    switch (line.action) {
    case CommandLine::Action::ShowHelp: words << QStringLiteral("action=help"); break;
    case CommandLine::Action::ShowVersion: words << QStringLiteral("action=version"); break;
    case CommandLine::Action::Run: words << QStringLiteral("action=run"); break;
    case CommandLine::Action::PrintPage: words << QStringLiteral("action=page"); break;
    case CommandLine::Action::OpenPage: words << QStringLiteral("action=open-page"); break;
    case CommandLine::Action::TestPush: words << QStringLiteral("action=test-push:") + line.testReceiver; break;
    }
    words << QStringLiteral("listen=%1:%2").arg(o.address.toString()).arg(o.port)
          << QStringLiteral("host=") + o.hostName << QStringLiteral("exchanges=") + o.exchanges.join(u',')
          << QStringLiteral("interval=%1").arg(o.intervalSeconds) << QStringLiteral("stale=%1").arg(o.staleSeconds)
          << QStringLiteral("fx-interval=%1").arg(o.fxIntervalSeconds) << QStringLiteral("fx-url=") + o.fxUrl
          << QStringLiteral("rate=") + (o.fallbackRate ? QString::number(*o.fallbackRate) : QStringLiteral("none"))
          << QStringLiteral("state-dir=") + o.stateDir
          << QStringLiteral("streams=") + (o.streams ? QStringLiteral("yes") : QStringLiteral("no"))
          << QStringLiteral("demo=") + (o.demo ? QStringLiteral("yes") : QStringLiteral("no"))
          << QStringLiteral("push=") + (o.demoPush ? QStringLiteral("yes") : QStringLiteral("no"))
          << QStringLiteral("rules=") + o.rulesFile << QStringLiteral("alert-url=") + o.alertUrl
          << QStringLiteral("seed=%1").arg(o.seed) << QStringLiteral("proxy=") + o.proxy.value_or(QString());
    for (auto it = o.exchangeProxies.begin(); it != o.exchangeProxies.end(); ++it)
        words << QStringLiteral("proxy-for-%1=%2").arg(it.key(), it.value());
    for (auto it = o.baseUrls.begin(); it != o.baseUrls.end(); ++it)
        words << QStringLiteral("base-url-%1=%2").arg(it.key(), it.value());
    for (auto it = o.streamUrls.begin(); it != o.streamUrls.end(); ++it)
        words << QStringLiteral("stream-url-%1=%2").arg(it.key(), it.value());
    return words;
}
} // namespace

class TestServiceOptions : public QObject {
    Q_OBJECT
private slots:
    // `gives`: "key=value" words the options must show, or "error: " and the message.
    void commandLinesAndFiles_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QByteArray>("ini"); // a configuration file given with --config, if any
        QTest::addColumn<QString>("gives");
        auto row = [](const char *name, const QStringList &arguments, const QByteArray &ini, const QString &gives) {
            QTest::newRow(name) << arguments << ini << gives;
        };
        row("nothing", {}, {},
            "action=run listen=127.0.0.1:8787 exchanges= interval=10 stale=120 fx-interval=14400 rate=none streams=yes "
            "demo=no seed=1");
        row("localhost", {"--listen", "localhost:9000"}, {}, "listen=127.0.0.1:9000 host=localhost");
        row("IPv6 loopback", {"--listen", "[::1]:8788"}, {}, "listen=::1:8788");
        row("another loopback address alone", {"--listen", "127.0.0.2"}, {}, "listen=127.0.0.2:8787");
        row("every address", {"--listen", "0.0.0.0:80"}, {},
            "error: --listen: 0.0.0.0 is not a loopback address; tikvora-quoted serves this machine only "
            "(127.0.0.1, [::1] or localhost)");
        row("a port too large", {"--listen", "127.0.0.1:99999"}, {},
            "error: the port must be a number from 0 (any free port) to 65535, not \"99999\"");
        row("an IPv6 address not closed", {"--listen", "[::1"}, {},
            "error: --listen needs [ADDRESS]:PORT, not \"[::1\"");
        row("a name that is no address", {"--listen", "example.org:80"}, {},
            "error: --listen needs ADDRESS:PORT, not \"example.org:80\"");
        row("exchanges in any case", {"--exchanges", "kraken, OKX"}, {}, "exchanges=kraken,OKX");
        row("an unknown exchange", {"--exchanges", "Kraken,Mtgox"}, {},
            "error: unknown exchange \"Mtgox\" (known: Binance, Kraken, Coinbase, Bitstamp, OKX, Bitfinex, Bybit, HTX, Bitget, KuCoin)");
        row("an interval of 1 s is 2 s", {"--interval", "1"}, {}, "interval=2");
        row("an interval of 0", {"--interval", "0"}, {},
            "error: --interval must be a positive whole number, not \"0\"");
        row("a rate", {"--rate", "7.1"}, {}, "rate=7.1");
        row("a negative rate", {"--rate", "-7"}, {}, "error: --rate must be a positive number, not \"-7\"");
        row("base and stream URLs",
            {"--base-url", "KRAKEN=http://127.0.0.1:9/", "--stream-url", "okx=ws://127.0.0.1:9"}, {},
            "base-url-kraken=http://127.0.0.1:9/ stream-url-okx=ws://127.0.0.1:9");
        row("a base URL of an unknown exchange", {"--base-url", "mtgox=http://x"}, {},
            "error: --base-url needs EXCHANGE=URL with a known exchange, not \"mtgox=http://x\"");
        row("a base URL without an exchange", {"--base-url", "http://x"}, {},
            "error: --base-url needs EXCHANGE=URL with a known exchange, not \"http://x\"");
        row("switches", {"--no-streams", "--demo", "--seed", "7"}, {}, "streams=no demo=yes seed=7");
        // The demo's simulated alerts reach receivers only when asked; its rules and receivers are its own.
        row("the demo pushes nothing", {"--demo"}, {}, "demo=yes push=no");
        row("the demo's pushes asked for", {"--demo", "--push"}, {}, "demo=yes push=yes");
        row("--push without the demo", {"--push"}, {},
            "error: --push is for --demo (the live service pushes its alerts anyway)");
        row("the live service takes the file's rules and push address", {},
            "rules=/home/u/.config/tikvora/rules.toml\nalert-url=https://ntfy.sh/topic\n",
            "demo=no rules=/home/u/.config/tikvora/rules.toml alert-url=https://ntfy.sh/topic");
        row("the demo does not", {"--demo"},
            "rules=/home/u/.config/tikvora/rules.toml\nalert-url=https://ntfy.sh/topic\n",
            "demo=yes rules= alert-url=");
        row("the demo takes them from its command line", {"--demo", "--rules", "/tmp/r.toml", "--alert-url", "phone"},
            "rules=/home/u/.config/tikvora/rules.toml\n", "rules=/tmp/r.toml alert-url=phone");
        row("a seed that is no number", {"--seed", "x"}, {}, "error: --seed must be a whole number");
        row("help", {"--help"}, {}, "action=help");
        row("version", {"--version"}, {}, "action=version");
        // The page's address is the one the service listens on, with the same options (and file).
        row("the page's address", {"--page", "--listen", "localhost:9000"}, {},
            "action=page listen=127.0.0.1:9000 host=localhost");
        row("the page opened", {"--open-page"}, "listen=127.0.0.2:9001\n", "action=open-page listen=127.0.0.2:9001");
        row("a test push", {"--test-push", "phone"}, {}, "action=test-push:phone");
        row("a test push named in the file is no test", {}, "test-push=phone\n", "action=run");
        row("an unknown option", {"--frobnicate"}, {}, "error: Unknown option 'frobnicate'.");
        row("an argument that is no option", {"extra"}, {}, "error: unexpected argument \"extra\"");
        row("a file", {}, "exchanges=Kraken, Bitfinex\nrate=7.1\ninterval=20\nno-streams=true\nbase-url-okx=http://o\n",
            "exchanges=Kraken,Bitfinex rate=7.1 interval=20 streams=no base-url-okx=http://o");
        row("the command line wins over the file", {"--interval", "30"}, "interval=20\nstale=60\n",
            "interval=30 stale=60");
        row("a bad value in the file", {}, "stale=soon\n",
            "error: --stale must be a positive whole number, not \"soon\"");
        row("an unknown exchange in the file", {}, "exchanges=Kraken, Mtgox\n",
            "error: unknown exchange \"Mtgox\" (known: Binance, Kraken, Coinbase, Bitstamp, OKX, Bitfinex, Bybit, HTX, Bitget, KuCoin)");
        row("no such file", {"--config", "/nonexistent/tikvora-quoted.ini"}, {},
            "error: no configuration file /nonexistent/tikvora-quoted.ini");
        // The way out.
        row("a proxy", {"--proxy", "socks5h://u:p@127.0.0.1:7890"}, {}, "proxy=socks5h://u:p@127.0.0.1:7890");
        row("no proxy at all", {"--proxy", "direct"}, {}, "proxy=direct");
        row("a proxy of no kind known", {"--proxy", "socks4://127.0.0.1:1080"}, {},
            "error: --proxy: \"socks4://127.0.0.1:1080\" is no proxy this program can use: http://, socks5://, "
            "socks5h:// or socks:// (SOCKS5), as socks5h://127.0.0.1:7890, or direct");
        row("socks://, as the desktops write it", {"--proxy", "socks://127.0.0.1:7890/"}, {},
            "proxy=socks://127.0.0.1:7890/");
        row("a proxy in the file, one exchange's own", {"--proxy-for", "Kraken=direct"},
            "proxy = \"http://127.0.0.1:7890\"\nproxy-for-okx = socks5://127.0.0.1:1080\n",
            "proxy=http://127.0.0.1:7890 proxy-for-kraken=direct proxy-for-okx=socks5://127.0.0.1:1080");
        row("an exchange's proxy for no exchange", {"--proxy-for", "mtgox=direct"}, {},
            "error: --proxy-for needs EXCHANGE=URL with a known exchange, not \"mtgox=direct\"");
    }

    // The user's own configuration file is read without --config (the user unit gives none).
    void theUsersOwnFileIsRead()
    {
        QTemporaryDir home;
        QDir().mkpath(home.filePath("tikvora"));
        QFile file(home.filePath("tikvora/tikvora-quoted.conf"));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("proxy = \"socks5h://127.0.0.1:7890\"\n");
        file.close();
        const QByteArray before = qgetenv("XDG_CONFIG_HOME");
        qputenv("XDG_CONFIG_HOME", home.path().toLocal8Bit());
        const std::variant<CommandLine, QString> read = readCommandLine({"tikvora-quoted"});
        qputenv("XDG_CONFIG_HOME", before);
        QVERIFY(std::holds_alternative<CommandLine>(read));
        QCOMPARE(std::get<CommandLine>(read).options.proxy, std::optional<QString>("socks5h://127.0.0.1:7890"));
    }
    void commandLinesAndFiles()
    {
        QFETCH(QStringList, arguments);
        QFETCH(QByteArray, ini);
        QFETCH(QString, gives);
        QTemporaryDir dir;
        if (!ini.isEmpty()) {
            QFile file(dir.filePath("quoted.ini"));
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write(ini);
            file.close();
            arguments << "--config" << file.fileName();
        }
        const std::variant<CommandLine, QString> read
            = readCommandLine(QStringList {QStringLiteral("tikvora-quoted")} + arguments);
        if (gives.startsWith(QLatin1String("error: "))) {
            QVERIFY(std::holds_alternative<QString>(read));
            QCOMPARE(std::get<QString>(read), gives.mid(7));
            return;
        }
        if (const QString *why = std::get_if<QString>(&read))
            QFAIL(qPrintable(*why));
        const QStringList words = described(std::get<CommandLine>(read));
        for (const QString &word : gives.split(u' '))
            QVERIFY2(words.contains(word), qPrintable(word + QStringLiteral(" not in: ") + words.join(u' ')));
    }

    void helpListsEveryOption()
    {
        const std::variant<CommandLine, QString> read = readCommandLine({"tikvora-quoted", "--help"});
        const QString help = std::get<CommandLine>(read).helpText;
        for (const char *option : {"--listen",     "--exchanges",      "--interval",       "--stale",  "--fx-interval",
                                   "--fx-url",     "--rate",           "--state-dir",      "--seed",   "--base-url",
                                   "--stream-url", "--no-streams",     "--demo",           "--config", "--proxy",
                                   "--proxy-for",  "--proxy-loopback", "--alert-url-file", "--rules",  "--push"})
            QVERIFY2(help.contains(QLatin1String(option)), option);
    }
};

QTEST_MAIN(TestServiceOptions)
#include "tst_serviceoptions.moc"
