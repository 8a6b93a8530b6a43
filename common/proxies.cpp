#include "common/proxies.h"
#include "common/secretforms.h"

#include <QHostAddress>
#include <QTcpSocket>
#include <QTimer>
#include <QMutexLocker>

namespace Common {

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
    proxy.setUser(url.userName(QUrl::FullyDecoded));
    proxy.setPassword(url.password(QUrl::FullyDecoded));
    // socks5:// resolves names here, socks5h:// (and socks://) leaves them to the proxy (where the local resolver
    // lies).
    if (scheme == QLatin1String("socks5"))
        proxy.setCapabilities(proxy.capabilities() & ~QNetworkProxy::HostNameLookupCapability);
    else
        proxy.setCapabilities(proxy.capabilities() | QNetworkProxy::HostNameLookupCapability);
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

ProxyRoutes *g_routes = nullptr;
} // namespace

std::variant<std::unique_ptr<ProxyRoutes>, QString> ProxyRoutes::make(const Settings &settings,
                                                                      const QProcessEnvironment &environment)
{
    Rules rules;
    rules.loopback = settings.loopback;
    auto read = [](const QString &what, const QString &text) -> std::variant<std::optional<ProxyAddress>, QString> {
        if (text.isEmpty())
            return std::optional<ProxyAddress>();
        std::variant<std::optional<ProxyAddress>, QString> proxy = readProxyAddress(text);
        if (const QString *why = std::get_if<QString>(&proxy))
            return QStringLiteral("%1: %2").arg(what, *why);
        return proxy;
    };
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
    }
    // The hosts to reach directly, whichever proxy was given.
    for (const QString &entry : variable(environment, QStringLiteral("no_proxy")).split(u',', Qt::SkipEmptyParts))
        rules.noProxy << entry.trimmed().toLower();
    for (auto it = settings.hosts.begin(); it != settings.hosts.end(); ++it) {
        const auto proxy = read(QStringLiteral("the proxy of %1").arg(it.key()), it.value());
        if (const QString *why = std::get_if<QString>(&proxy))
            return *why;
        rules.hosts.insert(it.key().toLower(), std::get<std::optional<ProxyAddress>>(proxy));
    }
    return std::unique_ptr<ProxyRoutes>(new ProxyRoutes(std::move(rules)));
}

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
    for (QString entry : m_rules.noProxy) {
        if (entry == QLatin1String("*"))
            return true;
        if (entry.contains(u'/') && !address.isNull()) { // an address block, as 10.0.0.0/8
            if (address.isInSubnet(QHostAddress::parseSubnet(entry)))
                return true;
            continue;
        }
        // A port after a name is not told apart: the host is what counts.
        if (!entry.startsWith(u'[') && entry.count(u':') == 1)
            entry = entry.section(u':', 0, 0);
        entry.remove(u'[').remove(u']');
        while (entry.startsWith(u'.'))
            entry.remove(0, 1);
        if (entry.isEmpty())
            continue;
        if (!address.isNull() && QHostAddress(entry) == address)
            return true;
        if (name == entry || name.endsWith(u'.' + entry))
            return true;
    }
    return false;
}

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
    if (url.isEmpty()) {
        // A socket with no address of a page: a port of its own says which kind it is.
        url.setScheme(query.peerPort() == 80 ? QStringLiteral("http") : QStringLiteral("https"));
        url.setHost(query.peerHostName());
    }
    const std::optional<ProxyAddress> proxy = proxyFor(url);
    return {proxy ? proxy->proxy : QNetworkProxy(QNetworkProxy::NoProxy)};
}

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
    if (!said.isEmpty() && warn)
        warn(said);
}

QMap<QString, QString> ProxyRoutes::troubles() const
{
    QMutexLocker lock(&m_mutex);
    return m_troubles;
}

void useProxyRoutes(std::unique_ptr<ProxyRoutes> routes)
{
    g_routes = routes.get();
    QNetworkProxyFactory::setApplicationProxyFactory(routes.release()); // owned by the toolkit from now on
}

ProxyRoutes *proxyRoutes()
{
    return g_routes;
}

namespace {
// The installed routes, asked for one manager of requests (which owns it).
class AskTheRoutes : public QNetworkProxyFactory {
public:
    QList<QNetworkProxy> queryProxy(const QNetworkProxyQuery &query) override
    {
        return g_routes ? g_routes->queryProxy(query) : QList<QNetworkProxy> {QNetworkProxy(QNetworkProxy::NoProxy)};
    }
};
} // namespace

void followProxyRoutes(QNetworkAccessManager &network)
{
    if (g_routes)
        network.setProxyFactory(new AskTheRoutes);
}

QNetworkProxy socketProxyFor(const QUrl &url)
{
    const std::optional<ProxyAddress> proxy = g_routes ? g_routes->proxyFor(url) : std::nullopt;
    return proxy ? proxy->proxy : QNetworkProxy(QNetworkProxy::NoProxy);
}

namespace {
std::optional<QString> said(const QUrl &url, const char *what)
{
    const std::optional<ProxyAddress> proxy = g_routes ? g_routes->proxyFor(url) : std::nullopt;
    if (!proxy)
        return std::nullopt;
    if (!proxy->unusable.isEmpty())
        return proxy->unusable;
    return QStringLiteral("the proxy %1 %2").arg(proxy->shown, QLatin1String(what));
}

const char *const WantsCredentials = "wants a user name and password (407)";
const char *const RefusedCredentials = "refused the user and password given (407)";

const char *credentialsWords(const QUrl &url)
{
    const std::optional<ProxyAddress> proxy = g_routes ? g_routes->proxyFor(url) : std::nullopt;
    return proxy && !proxy->proxy.user().isEmpty() ? RefusedCredentials : WantsCredentials;
}
} // namespace

namespace {
// The status an HTTP proxy answers a CONNECT to `url` with, its credentials given (0: none read). The
// toolkit reads a 407 without a Proxy-Authenticate it knows, and tinyproxy's 401 to a wrong password, as
// no more than a protocol error.
void askTheHttpProxy(const QNetworkProxy &proxy, const QUrl &url, QObject *parent, std::function<void(int)> done)
{
    auto *socket = new QTcpSocket(parent);
    socket->setProxy(QNetworkProxy::NoProxy);
    const bool secure = url.scheme() == QLatin1String("https") || url.scheme() == QLatin1String("wss");
    const QString host = url.host().contains(u':') ? u'[' + url.host() + u']' : url.host();
    const QByteArray target = (host + u':' + QString::number(url.port(secure ? 443 : 80))).toUtf8();
    QObject::connect(socket, &QTcpSocket::connected, socket, [socket, proxy, target] {
        QByteArray request = "CONNECT " + target + " HTTP/1.1\r\nHost: " + target + "\r\n";
        if (!proxy.user().isEmpty())
            request += "Proxy-Authorization: Basic " + (proxy.user() + u':' + proxy.password()).toUtf8().toBase64()
                + "\r\n";
        socket->write(request + "\r\n");
    });
    auto answer = std::make_shared<QByteArray>();
    auto once = std::make_shared<std::function<void(int)>>(std::move(done));
    const auto finish = [socket, once](int status) {
        if (!*once)
            return;
        const auto call = std::move(*once);
        *once = nullptr;
        socket->abort();
        call(status);
    };
    QObject::connect(socket, &QTcpSocket::readyRead, socket, [socket, answer, finish] {
        *answer += socket->read(1024 - answer->size());
        const qsizetype end = answer->indexOf("\r\n");
        if (end < 0 && answer->size() < 1024)
            return;
        const QList<QByteArray> words = answer->left(end).split(' ');
        finish(words.value(0).startsWith("HTTP/") ? words.value(1).toInt() : 0);
    });
    QObject::connect(socket, &QAbstractSocket::errorOccurred, socket, [finish] { finish(0); });
    socket->connectToHost(proxy.hostName(), proxy.port());
}
} // namespace

void diagnoseProxy(const QUrl &url, QObject *context, std::function<void(std::optional<QString>)> done)
{
    const std::optional<ProxyAddress> proxy = g_routes ? g_routes->proxyFor(url) : std::nullopt;
    if (!proxy || !proxy->unusable.isEmpty()) {
        done(proxy ? std::optional<QString>(proxy->unusable) : std::nullopt);
        return;
    }
    auto *socket = new QTcpSocket(context);
    auto *deadline = new QTimer(socket);
    auto finish = std::make_shared<std::function<void(std::optional<QString>)>>(std::move(done));
    const auto settle = [socket, finish](std::optional<QString> trouble) {
        if (!*finish)
            return;
        const auto once = std::move(*finish);
        *finish = nullptr;
        socket->abort();
        socket->deleteLater();
        once(std::move(trouble));
    };
    QObject::connect(socket, &QTcpSocket::connected, socket, [settle] { settle(std::nullopt); });
    const QNetworkProxy way = proxy->proxy;
    QObject::connect(socket, &QAbstractSocket::errorOccurred, socket,
                     [settle, socket, url, way](QAbstractSocket::SocketError error) {
                         if (error != QAbstractSocket::ProxyProtocolError || way.type() != QNetworkProxy::HttpProxy)
                             return settle(proxyTrouble(url, error));
                         // The proxy's own status tells what the toolkit does not.
                         askTheHttpProxy(way, url, socket, [settle, url](int status) {
                             settle(proxyTrouble(url,
                                                 status == 401 || status == 407
                                                     ? QAbstractSocket::ProxyAuthenticationRequiredError
                                                     : QAbstractSocket::ProxyProtocolError));
                         });
                     });
    QObject::connect(deadline, &QTimer::timeout, socket,
                     [settle, url] { settle(proxyTrouble(url, QAbstractSocket::ProxyConnectionTimeoutError)); });
    deadline->setSingleShot(true);
    deadline->start(std::chrono::seconds(3));
    socket->setProxy(proxy->proxy);
    const bool secure = url.scheme() == QLatin1String("https") || url.scheme() == QLatin1String("wss");
    socket->connectToHost(url.host(), quint16(url.port(secure ? 443 : 80)));
}

bool isCredentialsTrouble(const QString &trouble)
{
    return trouble.endsWith(QLatin1String(WantsCredentials)) || trouble.endsWith(QLatin1String(RefusedCredentials));
}

QStringList proxyCredentialsFor(const QUrl &url)
{
    const std::optional<ProxyAddress> proxy = g_routes ? g_routes->proxyFor(url) : std::nullopt;
    return proxy ? credentialForms(proxy->proxy.user(), proxy->proxy.password()) : QStringList();
}

std::optional<QString> unusableProxyFor(const QUrl &url)
{
    const std::optional<ProxyAddress> proxy = g_routes ? g_routes->proxyFor(url) : std::nullopt;
    if (!proxy || proxy->unusable.isEmpty())
        return std::nullopt;
    return proxy->unusable;
}

std::optional<QString> proxyTrouble(const QUrl &url, QNetworkReply::NetworkError error)
{
    switch (error) {
    case QNetworkReply::ProxyConnectionRefusedError: return said(url, "refused the connection");
    case QNetworkReply::ProxyConnectionClosedError: return said(url, "closed the connection");
    case QNetworkReply::ProxyNotFoundError: return said(url, "cannot be found");
    case QNetworkReply::ProxyTimeoutError: return said(url, "did not answer in time");
    case QNetworkReply::ProxyAuthenticationRequiredError: return said(url, credentialsWords(url));
    case QNetworkReply::UnknownProxyError: return said(url, "failed");
    default: return std::nullopt;
    }
}

std::optional<QString> proxyTrouble(const QUrl &url, QAbstractSocket::SocketError error)
{
    switch (error) {
    case QAbstractSocket::ProxyConnectionRefusedError: return said(url, "refused the connection");
    case QAbstractSocket::ProxyConnectionClosedError: return said(url, "closed the connection");
    case QAbstractSocket::ProxyNotFoundError: return said(url, "cannot be found");
    case QAbstractSocket::ProxyConnectionTimeoutError: return said(url, "did not answer in time");
    case QAbstractSocket::ProxyAuthenticationRequiredError: return said(url, credentialsWords(url));
    case QAbstractSocket::ProxyProtocolError: return said(url, "answered in a way it should not");
    default: return std::nullopt;
    }
}

} // namespace Common
