#pragma once
// What goes wrong with the proxy a connection goes through (proxies.h), by
// the routes given (nullptr: there are none, every connection is direct): asked
// of the proxy itself where the toolkit does not say, and said in words.
#include "proxies/proxies.h"

#include <QAbstractSocket>
#include <QNetworkReply>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <functional>
#include <optional>

namespace Proxies {

// Why a connection to `url` through its proxy failed, when the toolkit does
// not say (a request's error names no proxy: a refused HTTP proxy reads as
// the server's refusal): a socket tries the same way and its error is
// judged; `done` gets the proxy's fault, or nothing when the proxy is not to
// blame (or there is none). Within a few seconds, on `context`'s thread.
void diagnoseProxy(const ProxyRoutes *routes, const QUrl &url, QObject *context,
                   std::function<void(std::optional<QString>)> done);
// A failed connection to `url` said as its proxy's fault when it is one
// ("the proxy socks5h://127.0.0.1:7890 refused the connection"), or its
// setting's when that names no proxy that can be used; nothing when the
// proxy is not to blame.
std::optional<QString> proxyTrouble(const ProxyRoutes *routes, const QUrl &url, QNetworkReply::NetworkError error);
std::optional<QString> proxyTrouble(const ProxyRoutes *routes, const QUrl &url, QAbstractSocket::SocketError error);
// The credentials of the proxy a connection to `url` goes through, in every
// form they travel in (secretforms.h): to be kept out of what its answer says.
QStringList proxyCredentialsFor(const ProxyRoutes *routes, const QUrl &url);
// Whether a trouble proxyTrouble() said is the proxy's asking for a user
// name and password, or refusing those given (407).
bool isCredentialsTrouble(const QString &trouble);
// Why a connection to `url` is not even tried: the setting that would carry
// it names no proxy that can be used. Nothing when it may be tried.
std::optional<QString> unusableProxyFor(const ProxyRoutes *routes, const QUrl &url);

} // namespace Proxies
