/*
 * Decides which proxy, if any, a connection goes through, and remembers what is wrong with each
 * proxy. Settings are parsed once into a set of rules, and later questions, from a network manager
 * or for a single socket, come down to the same lookup by URL. The rules do not change after
 * construction, so they are read without a lock; the record of troubles does change and sits
 * behind a mutex. Network managers reach the routes through a small adapter that borrows them, so
 * the routes must outlive the managers that follow them.
 */
#include "proxies/proxies.h"

#include "proxies/systemproxy.h"

#include <QHostAddress>
#include <QMutexLocker>

namespace Proxies {

namespace {
// `text` as it may be shown: without a user and password, whether it reads as an address or not.
QString withoutCredentials(const QString &text)
{
    const qsizetype at = text.lastIndexOf(u'@');
    if (at < 0)
        return text;
    const qsizetype scheme = text.indexOf(QLatin1String("://"));
    return (scheme >= 0 && scheme < at ? text.left(scheme + 3) : QString()) + text.mid(at + 1);
}
} // namespace

// Three outcomes: a proxy, an empty optional for "direct", or a string saying why the text cannot
// be used. Callers must test for the string first, as an empty optional is a valid answer and no
// error.
std::variant<std::optional<ProxyAddress>, QString> readProxyAddress(const QString &given)
{
    const QString text = given.trimmed();
    if (text.compare(QLatin1String("direct"), Qt::CaseInsensitive) == 0)
        return std::optional<ProxyAddress>();
    // "host:port" alone is an HTTP proxy, as curl reads it.
    const QUrl url = QUrl(text.contains(QLatin1String("://")) ? text : QStringLiteral("http://") + text);
    const QString scheme = url.scheme().toLower();
    if (!url.isValid())
        return QStringLiteral("\"%1\" cannot be read as a proxy's address (as socks5h://127.0.0.1:7890)")
            .arg(withoutCredentials(text));
    QNetworkProxy proxy;
    if (scheme == QLatin1String("http"))
        proxy.setType(QNetworkProxy::HttpProxy);
    // socks:// is what GNOME and several proxy clients export for their SOCKS5 port.
    else if (scheme == QLatin1String("socks5") || scheme == QLatin1String("socks5h")
             || scheme == QLatin1String("socks"))
        proxy.setType(QNetworkProxy::Socks5Proxy);
    else
        return QStringLiteral("\"%1\" is no proxy this program can use: http://, socks5://, socks5h:// or socks:// "
                              "(SOCKS5), as socks5h://127.0.0.1:7890, or direct")
            .arg(url.adjusted(QUrl::RemoveUserInfo).toString());
    if (url.host().isEmpty())
        return QStringLiteral("\"%1\" names no proxy's host").arg(url.adjusted(QUrl::RemoveUserInfo).toString());
    proxy.setHostName(url.host());
    proxy.setPort(quint16(url.port(scheme == QLatin1String("http") ? 80 : 1080)));
    // The proxy is given plain text, so percent-encoding is undone here: "p%40ss" in the address
    // is the password "p@ss".
    proxy.setUser(url.userName(QUrl::FullyDecoded));
    proxy.setPassword(url.password(QUrl::FullyDecoded));
    // socks5:// resolves names here, socks5h:// (and socks://) leaves them to the proxy (where the local resolver
    // lies).
    if (scheme == QLatin1String("socks5"))
        proxy.setCapabilities(proxy.capabilities() & ~QNetworkProxy::HostNameLookupCapability);
    else
        proxy.setCapabilities(proxy.capabilities() | QNetworkProxy::HostNameLookupCapability);
    // Built from scheme, host and port alone, so no credentials can slip in. The port is written
    // out even when it was a default. This text is also the key of m_troubles: two settings that
    // differ only in their user share one entry there.
    QUrl shown;
    shown.setScheme(scheme);
    shown.setHost(url.host());
    shown.setPort(proxy.port());
    return std::optional<ProxyAddress>(ProxyAddress {proxy, shown.toString(), QString()});
}

namespace {
// The environment's value of `name`, or of its capitals.
QString variable(const QProcessEnvironment &environment, const QString &name)
{
    // A variable that is set but empty counts as unset, so the one in capitals is still looked at.
    const QString value = environment.value(name);
    return value.isEmpty() ? environment.value(name.toUpper()) : value;
}

bool isLoopback(const QString &host)
{
    if (host.compare(QLatin1String("localhost"), Qt::CaseInsensitive) == 0
        || host.endsWith(QLatin1String(".localhost"), Qt::CaseInsensitive))
        return true;
    const QHostAddress address(host);
    return !address.isNull() && address.isLoopback();
}

} // namespace

std::variant<std::unique_ptr<ProxyRoutes>, QString> ProxyRoutes::make(const Settings &settings,
                                                                      const QProcessEnvironment &environment)
{
    Rules rules;
    rules.loopback = settings.loopback;
    // Puts the setting's name before the reason, so that a message tells which one to change.
    // Empty text reads as no proxy and is no error.
    auto read = [](const QString &what, const QString &text) -> std::variant<std::optional<ProxyAddress>, QString> {
        if (text.isEmpty())
            return std::optional<ProxyAddress>();
        std::variant<std::optional<ProxyAddress>, QString> proxy = readProxyAddress(text);
        if (const QString *why = std::get_if<QString>(&proxy))
            return QStringLiteral("%1: %2").arg(what, *why);
        return proxy;
    };
    // With a proxy given, only `all` is filled and `system` stays false. "--proxy direct"
    // therefore leaves nothing to find, and the system's setting is not asked either.
    if (settings.given) {
        const auto given = read(QStringLiteral("--proxy"), *settings.given);
        if (const QString *why = std::get_if<QString>(&given))
            return *why;
        rules.all = std::get<std::optional<ProxyAddress>>(given);
    } else {
        for (const auto &[name, into] : {std::pair {"http_proxy", &rules.http}, std::pair {"https_proxy", &rules.https},
                                         std::pair {"all_proxy", &rules.all}}) {
            const QString value = variable(environment, QString::fromLatin1(name));
            const auto proxy = read(QString::fromLatin1(name), value);
            if (const QString *why = std::get_if<QString>(&proxy)) {
                // Set for other programs, perhaps: this one starts all the same, and what the setting
                // would carry waits (not direct: the user asked for a proxy), saying why.
                ProxyAddress waits;
                // Port 0 is a place nothing can listen on, so a connection that gets this far
                // fails instead of going out directly. Having a value here also makes the variable
                // count as set, which keeps the system's setting out.
                waits.proxy = QNetworkProxy(QNetworkProxy::HttpProxy, QStringLiteral("127.0.0.1"), 0);
                waits.shown
                    = QStringLiteral("%1=%2").arg(QString::fromLatin1(name), withoutCredentials(value.trimmed()));
                waits.unusable = *why
                    + QStringLiteral(
                        "; the connections it would carry wait until it is changed (--proxy direct goes without one)");
                *into = waits;
                continue;
            }
            *into = std::get<std::optional<ProxyAddress>>(proxy);
        }
        // No proxy of the program's own: the system's setting, where the system has one.
        rules.system = !rules.http && !rules.https && !rules.all;
    }
    // The hosts to reach directly, whichever proxy was given.
    for (const QString &entry : variable(environment, QStringLiteral("no_proxy")).split(u',', Qt::SkipEmptyParts))
        rules.noProxy << entry.trimmed().toLower();
    // Unlike a bad variable of the environment, a bad proxy for a host makes the whole call fail.
    for (auto it = settings.hosts.begin(); it != settings.hosts.end(); ++it) {
        const auto proxy = read(QStringLiteral("the proxy of %1").arg(it.key()), it.value());
        if (const QString *why = std::get_if<QString>(&proxy))
            return *why;
        // Lower case, because proxyFor() looks hosts up that way. An empty optional is stored for
        // "direct", which is not the same as having no entry.
        rules.hosts.insert(it.key().toLower(), std::get<std::optional<ProxyAddress>>(proxy));
    }
    // The constructor is private, so std::make_unique could not call it.
    return std::unique_ptr<ProxyRoutes>(new ProxyRoutes(std::move(rules)));
}

// Records the unusable settings as troubles from the start. report() leaves such proxies alone, so
// these entries stay as long as the object does. No lock is needed while no other thread can know
// the object.
ProxyRoutes::ProxyRoutes(Rules rules) : m_rules(std::move(rules))
{
    for (const std::optional<ProxyAddress> *way : {&m_rules.http, &m_rules.https, &m_rules.all})
        if (*way && !(*way)->unusable.isEmpty())
            m_troubles.insert((*way)->shown, (*way)->unusable);
}

QStringList ProxyRoutes::unusable() const
{
    QStringList said;
    for (const std::optional<ProxyAddress> *way : {&m_rules.http, &m_rules.https, &m_rules.all})
        if (*way && !(*way)->unusable.isEmpty() && !said.contains((*way)->unusable))
            said << (*way)->unusable;
    return said;
}

bool ProxyRoutes::bypassed(const QString &host) const
{
    const QString name = host.toLower();
    const QHostAddress address(name);
    // A copy of each entry, since it is trimmed below while the rules stay as they are.
    for (QString entry : m_rules.noProxy) {
        if (entry == QLatin1String("*"))
            return true;
        if (entry.contains(u'/') && !address.isNull()) { // an address block, as 10.0.0.0/8
            if (address.isInSubnet(QHostAddress::parseSubnet(entry)))
                return true;
            // A block is compared as a block only; for a host that is an address, the name rules
            // below do not apply to it.
            continue;
        }
        // A port after a name is not told apart: the host is what counts.
        if (!entry.startsWith(u'[') && entry.count(u':') == 1)
            entry = entry.section(u':', 0, 0);
        entry.remove(u'[').remove(u']');
        // ".example.com" and "example.com" come to mean the same: the domain itself and its
        // subdomains.
        while (entry.startsWith(u'.'))
            entry.remove(0, 1);
        if (entry.isEmpty())
            continue;
        // Compared as addresses, so that two spellings of one IPv6 address match.
        if (!address.isNull() && QHostAddress(entry) == address)
            return true;
        // The dot in front keeps "notexample.com" from matching "example.com", while
        // "a.example.com" does.
        if (name == entry || name.endsWith(u'.' + entry))
            return true;
    }
    return false;
}

// The order decides: the host's own entry, then this machine's addresses, then no_proxy, then the
// system's setting or the proxy for the scheme. An own entry of "direct" ends the search too, and
// one for "localhost" holds even when `loopback` is off.
std::optional<ProxyAddress> ProxyRoutes::proxyFor(const QUrl &url) const
{
    const QString host = url.host().toLower();
    const auto own = m_rules.hosts.constFind(host);
    if (own != m_rules.hosts.constEnd())
        return *own;
    if (isLoopback(host) && !m_rules.loopback)
        return std::nullopt;
    if (bypassed(host))
        return std::nullopt;
    const QString scheme = url.scheme().toLower();
    const bool secure = scheme == QLatin1String("https") || scheme == QLatin1String("wss");
    const std::optional<ProxyAddress> &byScheme = secure ? m_rules.https : m_rules.http;
    if (m_rules.system)
        return systemProxyFor(url);
    return byScheme ? byScheme : m_rules.all;
}

QString ProxyRoutes::routeFor(const QUrl &url) const
{
    const std::optional<ProxyAddress> proxy = proxyFor(url);
    return proxy ? proxy->shown : QStringLiteral("direct");
}

QList<QNetworkProxy> ProxyRoutes::queryProxy(const QNetworkProxyQuery &query)
{
    QUrl url = query.url();
    // The scheme made up here picks between the http and https rules: port 80 gives http, and any
    // other port, 8080 included, gives https.
    if (url.isEmpty()) {
        // A socket with no address of a page: a port of its own says which kind it is.
        url.setScheme(query.peerPort() == 80 ? QStringLiteral("http") : QStringLiteral("https"));
        url.setHost(query.peerHostName());
    }
    const std::optional<ProxyAddress> proxy = proxyFor(url);
    // One entry and no second choice: a proxy that fails is not followed by a direct attempt.
    return {proxy ? proxy->proxy : QNetworkProxy(QNetworkProxy::NoProxy)};
}

// Speaks only on a change. The same trouble reported twice is said once, a different one replaces
// it and is said too, and an empty `trouble` clears the entry and says that the proxy answers
// again. An empty one with nothing recorded is silent.
void ProxyRoutes::report(const QUrl &target, const std::optional<QString> &trouble)
{
    const std::optional<ProxyAddress> proxy = proxyFor(target);
    if (!proxy || !proxy->unusable.isEmpty()) // a setting that cannot be used is one trouble from the start
        return;
    QString said;
    {
        QMutexLocker lock(&m_mutex);
        const auto before = m_troubles.constFind(proxy->shown);
        if (trouble && (before == m_troubles.constEnd() || *before != *trouble)) {
            m_troubles.insert(proxy->shown, *trouble);
            said = *trouble;
        } else if (!trouble && before != m_troubles.constEnd()) {
            m_troubles.remove(proxy->shown);
            said = QStringLiteral("the proxy %1 answers again").arg(proxy->shown);
        }
    }
    // Called after the lock is released, so that `warn` may itself call troubles() without a
    // deadlock. It runs on the thread that reported.
    if (!said.isEmpty() && warn)
        warn(said);
}

QMap<QString, QString> ProxyRoutes::troubles() const
{
    // The map is copied under the lock, so the caller can walk it while other threads report.
    QMutexLocker lock(&m_mutex);
    return m_troubles;
}

namespace {
// The routes, asked for one manager of requests (which owns this, not them).
class AskTheRoutes : public QNetworkProxyFactory {
public:
    explicit AskTheRoutes(ProxyRoutes *routes) : routes(routes) { }
    QList<QNetworkProxy> queryProxy(const QNetworkProxyQuery &query) override
    {
        return routes ? routes->queryProxy(query) : QList<QNetworkProxy> {QNetworkProxy(QNetworkProxy::NoProxy)};
    }
    ProxyRoutes *const routes;
};
} // namespace

void followProxyRoutes(QNetworkAccessManager &network, ProxyRoutes *routes)
{
    // The manager takes ownership of its factory and deletes it. Handing it the routes themselves
    // would have them destroyed with the first manager.
    network.setProxyFactory(new AskTheRoutes(routes));
}

ProxyRoutes *routesOf(const QNetworkAccessManager &network)
{
    // A manager with no factory, or with one of another kind, gives nullptr here.
    const auto *asked = dynamic_cast<const AskTheRoutes *>(network.proxyFactory());
    return asked ? asked->routes : nullptr;
}

// NoProxy is set explicitly, since a socket left at its default would follow the application's
// proxy.
QNetworkProxy socketProxyFor(const ProxyRoutes *routes, const QUrl &url)
{
    const std::optional<ProxyAddress> proxy = routes ? routes->proxyFor(url) : std::nullopt;
    return proxy ? proxy->proxy : QNetworkProxy(QNetworkProxy::NoProxy);
}

} // namespace Proxies
