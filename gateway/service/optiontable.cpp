/*
 * Builds the table of the service's options: each row joins a name, its help text and a function
 * that checks a value and writes it into the CommandLine. readCommandLine registers the rows with
 * the parser and calls those functions in table order, with values from the command line or the
 * configuration file. A function answers with an empty Applied when it took the value, else with
 * the message to show. Small builders make the functions for plain texts, flags and actions, while
 * the helpers at the top check numbers, addresses and exchange names.
 */
#include "gateway/service/optiontable.h"
#include "push/receivers.h"
#include "common/httpaddress.h"
#include "proxies/proxies.h"
#include "gateway/exchanges/exchange.h"
#include "gateway/service/paths.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QUrl>
#include <algorithm>
#include <functional>
#include <memory>

namespace Gateway {

namespace {
// A whole number of seconds from 1 to `most` (a day, or a week: a timer's interval stays well within its int of
// milliseconds).
Applied positive(const QString &text, const QString &what, int *into, int most = 24 * 3600)
{
    // toInt refuses fractions, units and numbers too large for an int, so "1.5", "10s" and
    // "99999999999" all get the first message. On a refusal the target keeps its value.
    bool ok = false;
    const int value = text.toInt(&ok);
    if (!ok || value <= 0)
        return QStringLiteral("%1 must be a positive whole number, not \"%2\"").arg(what, text);
    if (value > most)
        return QStringLiteral("%1 is at most %2 seconds, not \"%3\"").arg(what).arg(most).arg(text);
    *into = value;
    return std::nullopt;
}

// ADDRESS:PORT, [IPv6]:PORT, localhost:PORT, or an address alone.
Applied listenOn(Options &o, const QString &text)
{
    QString host = text;
    QString port;
    // Brackets part an IPv6 address from its port: in "[::1]:9000" the closing one is at 4, so the
    // host is the 3 characters from 1, "::1", and the port starts at 6. "[::1]" alone leaves the
    // port empty. Exactly one colon means HOST:PORT; a bare "::1" has two and is taken whole as
    // the host.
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
    // QHostAddress reads only numeric addresses and resolves no names, so localhost is handled
    // before it, in any letter case. It stands for the IPv4 loopback address, and the name is kept
    // beside it.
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
    // Without a port, the one already in the options stays (8787 by default).
    if (!port.isEmpty()) {
        bool ok = false;
        const uint number = port.toUInt(&ok);
        // The range is tested before the cast to 16 bits, where 65536 would wrap to 0 and mean any
        // free port.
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
    // The key is the exchange's own name in lower case, however it was typed, so a later value for
    // the same exchange replaces the earlier one. The URL itself is not checked here.
    urls.insert(exchange->name().toLower(), text.mid(eq + 1));
    return std::nullopt;
}

// Gives the help's default list and the unknown-exchange message the same names, both from
// knownExchanges().
QStringList knownNames()
{
    QStringList names;
    for (const Exchange &e : knownExchanges())
        names << e.name();
    return names;
}

Applied exchangesOf(Options &o, const QString &list)
{
    // Empty parts are skipped, so "Kraken,,Coinbase," reads as two names; spaces around a name are
    // dropped. Names are kept as typed, and a repeated one is kept twice.
    for (const QString &name : list.split(u',', Qt::SkipEmptyParts)) {
        if (!findExchange(name.trimmed()))
            return QStringLiteral("unknown exchange \"%1\" (known: %2)").arg(name.trimmed(), knownNames().join(", "));
        o.exchanges << name.trimmed();
    }
    return std::nullopt;
}

} // namespace

// Shared by --alert-url, --alert-url-file and readCommandLine's check of the environment, so the
// three accept the same texts.
bool isPushTarget(const QString &text)
{
    if (text.contains(QLatin1String("://")))
        return Common::isHttpAddress(QUrl(text));
    return Push::isReceiverName(text);
}

namespace {

Applied positiveNumber(const QString &text, const QString &what, std::optional<double> *into)
{
    bool ok = false;
    const double value = text.toDouble(&ok);
    // Written as a negation so that NaN is refused too: a plain value <= 0 is false for it and
    // would let it through.
    if (!ok || !(value > 0))
        return QStringLiteral("%1 must be a positive number, not \"%2\"").arg(what, text);
    *into = value;
    return std::nullopt;
}

// Applies a value to the options alone.
std::function<Applied(CommandLine &, const QString &)> toOptions(std::function<Applied(Options &, const QString &)> f)
{
    // The returned function owns f, since it is called long after this one has returned.
    return [f = std::move(f)](CommandLine &line, const QString &v) { return f(line.options, v); };
}

} // namespace

// The order of the rows matters where two write the same field, as the later one wins: --page with
// --open-page ends as OpenPage. The table is built anew at each call.
std::vector<Option> optionTable()
{
    using Kind = Option::Kind;
    // The defaults the help names are the options' own (options.h).
    const Options defaults;
    const auto number = [](auto value) { return QString::number(value); };
    // Takes the text unchecked into the field the member pointer names. The pointer is captured by
    // value because the function outlives this call.
    const auto text = [](QString Options::*member) {
        return toOptions([member](Options &o, const QString &v) {
            o.*member = v;
            return Applied();
        });
    };
    // The value to set is a parameter because some fields start true: --no-streams stores false in
    // streams, --demo stores true in demo. The text handed in is ignored, as the function is
    // called only for a flag that is set.
    const auto flag = [](bool Options::*member, bool value) {
        return toOptions([member, value](Options &o, const QString &) {
            o.*member = value;
            return Applied();
        });
    };
    // Not wrapped in toOptions, since the action lies in the CommandLine and not in its options.
    const auto action = [](CommandLine::Action action) {
        return [action](CommandLine &line, const QString &) {
            line.action = action;
            return Applied();
        };
    };
    // Rows that name no trailing flags can also be set in the configuration file. A single false
    // keeps a row to the command line, as for the actions and config itself; true, true marks one
    // the demo ignores in the file.
    return {
        {"listen", Kind::Value,
         "Loopback address and port to listen on: 127.0.0.1:PORT (any 127.x.y.z), [::1]:PORT or localhost:PORT "
         "(default "
             + defaults.address.toString() + u':' + number(defaults.port) + "); the service serves this machine only.",
         "address:port", toOptions(listenOn)},
        {"exchanges", Kind::Value, "Comma-separated exchanges to poll (default all: " + knownNames().join(',') + ").",
         "list", toOptions(exchangesOf)},
        {"interval", Kind::Value,
         "Seconds between two polls of one exchange (default " + number(defaults.intervalSeconds) + ", at least 2).",
         "seconds", toOptions([](Options &o, const QString &v) {
             const Applied why = positive(v, "--interval", &o.intervalSeconds);
             // Raises 1 to 2 without a message, while 0 or less is refused by positive(). After a
             // refusal this only sees the old value, and the message is returned all the same.
             o.intervalSeconds = qMax(2, o.intervalSeconds);
             return why;
         })},
        {"stale", Kind::Value,
         "Show quotes older than this many seconds as stale (default " + number(defaults.staleSeconds) + ").",
         "seconds", toOptions([](Options &o, const QString &v) { return positive(v, "--stale", &o.staleSeconds); })},
        {"fx-interval", Kind::Value,
         "Seconds between USD/CNY rate updates (default " + number(defaults.fxIntervalSeconds) + ").", "seconds",
         toOptions([](Options &o, const QString &v) {
             // A week is 604,800,000 milliseconds, still below an int's 2,147,483,647.
             return positive(v, "--fx-interval", &o.fxIntervalSeconds, 7 * 24 * 3600);
         })},
        {"fx-url", Kind::Value, "Where the USD/CNY rate comes from (a Frankfurter-style JSON answer).", "url",
         text(&Options::fxUrl)},
        {"rate", Kind::Value, "USD/CNY rate to use while no fetched or saved rate is known.", "yuan",
         toOptions([](Options &o, const QString &v) { return positiveNumber(v, "--rate", &o.fallbackRate); })},
        {"state-dir", Kind::Value,
         "Where the last good USD/CNY rate and the markets' history are kept (default $XDG_STATE_HOME/tikvora).",
         "folder", text(&Options::stateDir)},
        {"rules", Kind::Value,
         "The alert rules the service watches (default $XDG_CONFIG_HOME/tikvora/rules.toml; with --demo, "
         "rules-demo.toml in the state folder).",
         "file", text(&Options::rulesFile), true, true},
        {"alert-url", Kind::Value,
         "Where alerts are pushed unless the rules say otherwise: a receiver of the rules file by its name, or an "
         "address taking ntfy's form (as https://ntfy.sh/your-topic); also TIKVORA_ALERT_URL.",
         "name|url", toOptions([](Options &o, const QString &v) {
             // The message leaves the refused text out, as an address may hold a topic.
             if (!isPushTarget(v))
                 return Applied(QStringLiteral("--alert-url is no http:// or https:// address, nor a receiver's name"));
             o.alertUrl = v;
             return Applied();
         }),
         true, true},
        {"alert-url-file", Kind::Value,
         "A file whose first line is where alerts are pushed: unlike --alert-url, no other account reads it (ps).",
         "file", toOptions([](Options &o, const QString &v) {
             // Read once, while the options are read: a later change to the file takes effect at
             // the next start.
             QFile file(v);
             if (!file.open(QIODevice::ReadOnly))
                 return Applied(QStringLiteral("--alert-url-file: cannot read %1").arg(v));
             // Takes at most 4096 bytes of the first line, and trimming drops its line end.
             // Whatever follows in the file is ignored.
             const QString url = QString::fromUtf8(file.readLine(4096)).trimmed();
             // Names the file and not what it holds, which may be a topic.
             if (!isPushTarget(url))
                 return Applied(QStringLiteral("--alert-url-file: %1 holds no http:// or https:// address, nor a "
                                               "receiver's name")
                                    .arg(v));
             o.alertUrl = url;
             return Applied();
         }),
         true, true},
        {"outside-url", Kind::Value,
         "The service's address as you reach it from elsewhere (a reverse proxy or a VPN of yours, "
         "https://HOST/): receivers without buttons name it as where to answer an alert, and a webhook's JSON gains "
         "acknowledgeUrl and snoozeUrl.",
         "url", toOptions([](Options &o, const QString &v) {
             // In strict mode QUrl does not repair a malformed address but leaves it invalid, so a
             // typing error is refused and not guessed at.
             const QUrl url(v, QUrl::StrictMode);
             // User info is refused because this address is put into the alerts sent to receivers,
             // and a password in it would go along.
             if (!Common::isHttpAddress(url) || !url.userInfo().isEmpty())
                 return Applied(QStringLiteral("--outside-url is no http:// or https:// address (without a user)"));
             o.outsideUrl = url;
             return Applied();
         })},
        {"seed", Kind::Value, "Seed of the simulated markets (default " + number(defaults.seed) + ").", "number",
         toOptions([](Options &o, const QString &v) {
             bool ok = false;
             // A failed conversion writes 0 into the seed, which does not matter, as the message
             // ends the reading.
             o.seed = v.toULongLong(&ok);
             return ok ? Applied() : Applied(QStringLiteral("--seed must be a whole number"));
         })},
        {"base-url", Kind::Repeatable, "Base URL of one exchange, as EXCHANGE=URL (repeatable; for tests).",
         "exchange=url",
         toOptions([](Options &o, const QString &v) { return exchangeUrl(o.baseUrls, "--base-url", v, false); })},
        {"stream-url", Kind::Repeatable,
         "Stream URL of one exchange, as EXCHANGE=URL (repeatable; for tests; KuCoin's: the REST base that gives "
         "its token).",
         "exchange=url",
         toOptions([](Options &o, const QString &v) { return exchangeUrl(o.streamUrls, "--stream-url", v, true); })},
        {"proxy", Kind::Value,
         "Every outgoing connection through this proxy: http://HOST:PORT, socks5://HOST:PORT, "
         "socks5h://HOST:PORT (names resolved by the proxy) or socks://HOST:PORT (SOCKS5), with USER:PASSWORD@ if it "
         "asks; \"direct\" for none. "
         "Default: the environment's https_proxy, http_proxy, all_proxy and no_proxy.",
         "url", toOptions([](Options &o, const QString &v) {
             // Parsed only to check it: the answer is either the proxy or a text saying what is
             // wrong. The options keep the address as typed.
             const auto proxy = Proxies::readProxyAddress(v);
             if (const auto *why = std::get_if<QString>(&proxy))
                 return Applied(QStringLiteral("--proxy: %1").arg(*why));
             o.proxy = v;
             return Applied();
         })},
        {"proxy-for", Kind::Repeatable, "One exchange's own proxy (or direct), as EXCHANGE=URL (repeatable).",
         "exchange=url", toOptions([](Options &o, const QString &v) {
             // The same split as in exchangeUrl, written out here because this message must not
             // repeat the whole value.
             const int eq = v.indexOf(u'=');
             const Exchange *exchange = eq > 0 ? findExchange(v.left(eq)) : nullptr;
             if (!exchange)
                 return Applied(QStringLiteral("--proxy-for needs EXCHANGE=URL with a known exchange, not \"%1\"")
                                    .arg(v.section(u'@', -1)));
             const auto proxy = Proxies::readProxyAddress(v.mid(eq + 1));
             if (const auto *why = std::get_if<QString>(&proxy))
                 return Applied(QStringLiteral("--proxy-for %1: %2").arg(exchange->name(), *why));
             // Keyed like the base URLs, by the lower-case name, so --proxy-for on the command
             // line replaces the file's proxy for that exchange.
             o.exchangeProxies.insert(exchange->name().toLower(), v.mid(eq + 1));
             return Applied();
         })},
        {"proxy-loopback", Kind::Flag,
         "Send connections to this machine's own addresses through the proxy too (they go direct by default).", nullptr,
         flag(&Options::proxyLoopback, true)},
        {"no-streams", Kind::Flag,
         "Poll the exchanges' REST tickers only, as before streams: quotes up to an interval old.", nullptr,
         flag(&Options::streams, false)},
        {"no-history", Kind::Flag, "Keep no history of the markets (the page's charts then show the last hour only).",
         nullptr, flag(&Options::history, false)},
        {"no-notifications", Kind::Flag,
         "Show no desktop notification of the rules' alerts (they are pushed all the same).", nullptr,
         flag(&Options::notifications, false)},
        {"demo", Kind::Flag,
         "Serve simulated markets (four dollar markets, one yuan market); no internet needed. The demo watches "
         "rules of its own (rules-demo.toml in the state folder) and pushes nothing to their receivers.",
         nullptr, flag(&Options::demo, true)},
        {"push", Kind::Flag,
         "With --demo: push the simulated alerts to the receivers all the same, each marked 模拟行情 in its title "
         "and text.",
         nullptr, flag(&Options::demoPush, true)},
        {"page", Kind::Flag,
         "Print the page's address with a one-time code (good once, within five minutes), which the page trades "
         "for the owner's key to change the alert rules; the service on --listen must prove it holds the key "
         "first. Then end.",
         nullptr, action(CommandLine::Action::PrintPage), false},
        {"open-page", Kind::Flag, "Open that address (as --page gives it) in the browser, and end.", nullptr,
         action(CommandLine::Action::OpenPage), false},
        {"test-push", Kind::Value,
         "Send a test message through this receiver of the rules file, say what its service answered, and end "
         "(non-zero when it was not delivered).",
         "name",
         [](CommandLine &line, const QString &v) {
             line.action = CommandLine::Action::TestPush;
             // The name is kept unchecked, as no rules file is read at this point.
             line.testReceiver = v;
             return Applied();
         },
         false},
        // Read before the others, by readCommandLine; nothing left to apply.
        {"config", Kind::Value,
         "Read options from this INI file first (keys as the long options; default "
         "$XDG_CONFIG_HOME/tikvora/tikvora-quoted.conf if there is one).",
         "file", [](CommandLine &, const QString &) { return Applied(); }, false},
    };
}

} // namespace Gateway
