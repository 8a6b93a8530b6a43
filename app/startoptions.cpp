#include "app/startoptions.h"
#include "push/alertpush.h"
#include "common/configfolder.h"
#include "common/httpaddress.h"
#include "proxies/proxies.h"
#include "quotes/quotefetcher.h"

#include <QCommandLineParser>

namespace App {
namespace {
// Why `url` cannot be the quote document's address (an http or https URL
// with a host), naming `from`, the option or the variable; empty when it can.
QString quoteUrlProblem(const QUrl &url, const QString &text, const QString &from)
{
    if (Common::isHttpAddress(url))
        return QString();
    return QStringLiteral("%1: \"%2\" is no http:// or https:// address of the quote document, "
                          "such as http://127.0.0.1:8787/bitcoin/bitcurrent")
        .arg(from, text);
}
} // namespace

StartOptions readStartOptions(const QStringList &arguments, const QString &environmentUrl,
                              const QString &environmentAlertUrl, const QString &rulesPath)
{
    QCommandLineParser parser;
    parser.setApplicationDescription(
        QStringLiteral("Watches bitcoin prices on several markets and alerts you when a price condition is met.\n"
                       "The quote document comes from --quote-url, else from the environment variable %1,\n"
                       "else from %2.")
            .arg(QLatin1String(quoteUrlVariable()), Quotes::QuoteFetcher::defaultUrl().toString()));
    parser.addHelpOption();
    parser.addVersionOption();
    const QCommandLineOption quoteUrl(QStringLiteral("quote-url"),
                                      QStringLiteral("Where the quote document comes from (an http or https URL)."),
                                      QStringLiteral("url"));
    parser.addOption(quoteUrl);
    const QCommandLineOption alertUrl(
        QStringLiteral("alert-url"),
        QStringLiteral("Also push each alert's onset and end: to a receiver of the quote service's rules file by its "
                       "name (a DingTalk, Feishu or WeCom robot, Bark, Telegram, Gotify, ntfy or a webhook, as "
                       "[receiver.NAME] in %1), or to this http or https URL as a plain-text POST with a Title header "
                       "(an ntfy topic, say: https://ntfy.sh/your-topic). Also %2.")
            .arg(Common::defaultRulesPath(), QLatin1String(alertUrlVariable())),
        QStringLiteral("name|url"));
    parser.addOption(alertUrl);
    const QCommandLineOption noNotifications(QStringLiteral("no-notifications"),
                                             QStringLiteral("Show no desktop notification when an alert is raised."));
    parser.addOption(noNotifications);
    const QCommandLineOption proxy(
        QStringLiteral("proxy"),
        QStringLiteral("Every connection out (the document's download, the push) through this proxy: http://HOST:PORT, "
                       "socks5://HOST:PORT, socks5h://HOST:PORT or socks://HOST:PORT (SOCKS5), with USER:PASSWORD@ if "
                       "it asks; \"direct\" for "
                       "none. Default: the environment's https_proxy, http_proxy, all_proxy and no_proxy; this "
                       "machine's own addresses (the quote service) are reached directly."),
        QStringLiteral("url"));
    parser.addOption(proxy);
    parser.process(arguments); // --help, --version and unknown options end the program here

    StartOptions options;
    QString text = Quotes::QuoteFetcher::defaultUrl().toString();
    QString from = QStringLiteral("the built-in address");
    if (parser.isSet(quoteUrl)) {
        text = parser.value(quoteUrl);
        from = QStringLiteral("--quote-url");
    } else if (!environmentUrl.isEmpty()) {
        text = environmentUrl;
        from = QLatin1String(quoteUrlVariable());
    }
    options.quoteUrl = QUrl(text.trimmed(), QUrl::StrictMode);
    options.error = quoteUrlProblem(options.quoteUrl, text, from);
    options.desktopNotifications = !parser.isSet(noNotifications);
    if (parser.isSet(proxy)) {
        options.proxy = parser.value(proxy);
        const auto read = Proxies::readProxyAddress(*options.proxy);
        if (const QString *why = std::get_if<QString>(&read); why && options.error.isEmpty())
            options.error = QStringLiteral("--proxy: ") + *why;
    }

    const QString push = parser.isSet(alertUrl) ? parser.value(alertUrl) : environmentAlertUrl;
    const QString pushFrom = parser.isSet(alertUrl) ? QStringLiteral("--alert-url") : QLatin1String(alertUrlVariable());
    if (!push.isEmpty() && options.error.isEmpty() && Push::isReceiverName(push.trimmed())) {
        // A receiver's name: as the quote service's rules file has it.
        std::variant<Push::Receiver, QString> named
            = Push::receiverInFile(rulesPath.isEmpty() ? Common::defaultRulesPath() : rulesPath, push.trimmed());
        if (const QString *why = std::get_if<QString>(&named))
            options.error = QStringLiteral("%1: %2").arg(pushFrom, *why);
        else
            options.push = std::get<Push::Receiver>(named);
    } else if (!push.isEmpty() && options.error.isEmpty()) {
        const QUrl url(push.trimmed(), QUrl::StrictMode);
        // Said without the address itself: it may hold a password or a secret topic.
        if (const std::optional<QString> why = Push::AlertPush::unusable(url))
            options.error = QStringLiteral("%1: the alert address is unusable: %2").arg(pushFrom, *why);
        else
            options.push = Push::Receiver::address(url);
    }
    return options;
}

} // namespace App
