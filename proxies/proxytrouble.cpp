/*
 * Turns a failed connection into a sentence about its proxy, or into nothing when the proxy is not
 * at fault. Known toolkit errors are translated directly. When the error does not tell, a probe
 * opens a socket over the same route and judges how that ends, asking an HTTP proxy for its status
 * itself if the toolkit reports a mere protocol error. The probe is asynchronous and keeps the
 * pointer to the routes, so these must live until it has answered.
 */
#include "proxies/proxytrouble.h"
#include "common/secretforms.h"

#include <QTcpSocket>
#include <QTimer>

// What goes wrong with a connection's proxy, found out and said in words.
namespace Proxies {

namespace {
std::optional<QString> said(const ProxyRoutes *routes, const QUrl &url, const char *what)
{
    const std::optional<ProxyAddress> proxy = routes ? routes->proxyFor(url) : std::nullopt;
    if (!proxy)
        return std::nullopt;
    // Comes before the wording of the error: the stand-by address of an unusable setting would
    // otherwise be blamed for refusing a connection.
    if (!proxy->unusable.isEmpty())
        return proxy->unusable;
    return QStringLiteral("the proxy %1 %2").arg(proxy->shown, QLatin1String(what));
}

// said() puts these words at the end of its sentence, and isCredentialsTrouble() recognises them
// there. Words added after them would break that test.
const char *const WantsCredentials = "wants a user name and password (407)";
const char *const RefusedCredentials = "refused the user and password given (407)";

const char *credentialsWords(const ProxyRoutes *routes, const QUrl &url)
{
    const std::optional<ProxyAddress> proxy = routes ? routes->proxyFor(url) : std::nullopt;
    // A user in the setting means that credentials were there to be sent, so the proxy turned them
    // down; without one it is asking for them.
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
    // This socket talks to the proxy itself, so it must not be routed through any proxy.
    socket->setProxy(QNetworkProxy::NoProxy);
    const bool secure = url.scheme() == QLatin1String("https") || url.scheme() == QLatin1String("wss");
    // An IPv6 host needs its brackets back before a port is added: "::1" on port 443 becomes
    // "[::1]:443".
    const QString host = url.host().contains(u':') ? u'[' + url.host() + u']' : url.host();
    const QByteArray target = (host + u':' + QString::number(url.port(secure ? 443 : 80))).toUtf8();
    // The credentials go out with the first request instead of after a challenge, so a 407 to it
    // means they were refused. With no user set, the header is left out.
    QObject::connect(socket, &QTcpSocket::connected, socket, [socket, proxy, target] {
        QByteArray request = "CONNECT " + target + " HTTP/1.1\r\nHost: " + target + "\r\n";
        if (!proxy.user().isEmpty())
            request += "Proxy-Authorization: Basic " + (proxy.user() + u':' + proxy.password()).toUtf8().toBase64()
                + "\r\n";
        socket->write(request + "\r\n");
    });
    auto answer = std::make_shared<QByteArray>();
    auto once = std::make_shared<std::function<void(int)>>(std::move(done));
    // Reading and failing can both end the exchange, and the copies of this lambda share one
    // callback. It is taken out and cleared before abort(), so whatever comes later finds nothing
    // to call.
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
        // The status line may arrive in pieces, so nothing is judged until its end is there. 1024
        // bytes without a line end stop the wait, which bounds what a talkative peer can send.
        const qsizetype end = answer->indexOf("\r\n");
        if (end < 0 && answer->size() < 1024)
            return;
        const QList<QByteArray> words = answer->left(end).split(' ');
        // "HTTP/1.1 407 Denied" gives 407. An answer that does not start as HTTP, or has no number
        // in second place, gives 0.
        finish(words.value(0).startsWith("HTTP/") ? words.value(1).toInt() : 0);
    });
    QObject::connect(socket, &QAbstractSocket::errorOccurred, socket, [finish] { finish(0); });
    socket->connectToHost(proxy.hostName(), proxy.port());
}
} // namespace

void diagnoseProxy(const ProxyRoutes *routes, const QUrl &url, QObject *context,
                   std::function<void(std::optional<QString>)> done)
{
    const std::optional<ProxyAddress> proxy = routes ? routes->proxyFor(url) : std::nullopt;
    if (!proxy || !proxy->unusable.isEmpty()) {
        // `done` runs here before the function returns, unlike the other outcomes, so a caller
        // must be ready for it at once.
        done(proxy ? std::optional<QString>(proxy->unusable) : std::nullopt);
        return;
    }
    // A child of `context`, with the timer as its own child: if `context` goes first, the probe
    // ends with it and `done` is not called.
    auto *socket = new QTcpSocket(context);
    auto *deadline = new QTimer(socket);
    auto finish = std::make_shared<std::function<void(std::optional<QString>)>>(std::move(done));
    // The first of connected, failed and timed out wins. The socket is deleted later because this
    // may run inside one of its own signals, and the callback comes last because it may destroy
    // what this code uses.
    const auto settle = [socket, finish](std::optional<QString> trouble) {
        if (!*finish)
            return;
        const auto once = std::move(*finish);
        *finish = nullptr;
        socket->abort();
        socket->deleteLater();
        once(std::move(trouble));
    };
    // Through a proxy, connected means that it opened the way to the target, so it is not to
    // blame.
    QObject::connect(socket, &QTcpSocket::connected, socket, [settle] { settle(std::nullopt); });
    const QNetworkProxy way = proxy->proxy;
    QObject::connect(socket, &QAbstractSocket::errorOccurred, socket,
                     [settle, socket, routes, url, way](QAbstractSocket::SocketError error) {
                         // Other errors already say enough, and a SOCKS5 proxy would not
                         // understand a CONNECT. An error of the target's own, such as a host not
                         // found, comes out as nothing.
                         if (error != QAbstractSocket::ProxyProtocolError || way.type() != QNetworkProxy::HttpProxy)
                             return settle(proxyTrouble(routes, url, error));
                         // The proxy's own status tells what the toolkit does not.
                         askTheHttpProxy(way, url, socket, [settle, routes, url](int status) {
                             // 401 counts like 407. Any other status, and the 0 of an unreadable
                             // answer, leaves it a protocol error.
                             settle(proxyTrouble(routes, url,
                                                 status == 401 || status == 407
                                                     ? QAbstractSocket::ProxyAuthenticationRequiredError
                                                     : QAbstractSocket::ProxyProtocolError));
                         });
                     });
    QObject::connect(deadline, &QTimer::timeout, socket, [settle, routes, url] {
        settle(proxyTrouble(routes, url, QAbstractSocket::ProxyConnectionTimeoutError));
    });
    deadline->setSingleShot(true);
    // One limit for the whole probe: the timer keeps running while the HTTP proxy is asked, so
    // both steps share the three seconds.
    deadline->start(std::chrono::seconds(3));
    socket->setProxy(proxy->proxy);
    const bool secure = url.scheme() == QLatin1String("https") || url.scheme() == QLatin1String("wss");
    socket->connectToHost(url.host(), quint16(url.port(secure ? 443 : 80)));
}

bool isCredentialsTrouble(const QString &trouble)
{
    // The words of an unusable setting end differently, so they are not taken for a credentials
    // trouble.
    return trouble.endsWith(QLatin1String(WantsCredentials)) || trouble.endsWith(QLatin1String(RefusedCredentials));
}

QStringList proxyCredentialsFor(const ProxyRoutes *routes, const QUrl &url)
{
    const std::optional<ProxyAddress> proxy = routes ? routes->proxyFor(url) : std::nullopt;
    return proxy ? Common::credentialForms(proxy->proxy.user(), proxy->proxy.password()) : QStringList();
}

// Nothing comes back both for a direct connection and for a usable proxy; neither is a reason to
// hold the connection back.
std::optional<QString> unusableProxyFor(const ProxyRoutes *routes, const QUrl &url)
{
    const std::optional<ProxyAddress> proxy = routes ? routes->proxyFor(url) : std::nullopt;
    if (!proxy || proxy->unusable.isEmpty())
        return std::nullopt;
    return proxy->unusable;
}

// Errors that do not name the proxy give nothing, which does not clear it: diagnoseProxy() is
// there to find out. The route is looked up anew from `url`, so a target that goes direct gives
// nothing for any error.
std::optional<QString> proxyTrouble(const ProxyRoutes *routes, const QUrl &url, QNetworkReply::NetworkError error)
{
    switch (error) {
    case QNetworkReply::ProxyConnectionRefusedError: return said(routes, url, "refused the connection");
    case QNetworkReply::ProxyConnectionClosedError: return said(routes, url, "closed the connection");
    case QNetworkReply::ProxyNotFoundError: return said(routes, url, "cannot be found");
    case QNetworkReply::ProxyTimeoutError: return said(routes, url, "did not answer in time");
    case QNetworkReply::ProxyAuthenticationRequiredError: return said(routes, url, credentialsWords(routes, url));
    case QNetworkReply::UnknownProxyError: return said(routes, url, "failed");
    default: return std::nullopt;
    }
}

// The same for a socket's errors, which include a protocol error of the proxy; diagnoseProxy()
// settles with these words.
std::optional<QString> proxyTrouble(const ProxyRoutes *routes, const QUrl &url, QAbstractSocket::SocketError error)
{
    switch (error) {
    case QAbstractSocket::ProxyConnectionRefusedError: return said(routes, url, "refused the connection");
    case QAbstractSocket::ProxyConnectionClosedError: return said(routes, url, "closed the connection");
    case QAbstractSocket::ProxyNotFoundError: return said(routes, url, "cannot be found");
    case QAbstractSocket::ProxyConnectionTimeoutError: return said(routes, url, "did not answer in time");
    case QAbstractSocket::ProxyAuthenticationRequiredError: return said(routes, url, credentialsWords(routes, url));
    case QAbstractSocket::ProxyProtocolError: return said(routes, url, "answered in a way it should not");
    default: return std::nullopt;
    }
}

} // namespace Proxies
