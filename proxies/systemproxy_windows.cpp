#include "proxies/systemproxy.h"

#include <QNetworkProxyFactory>

namespace Proxies {

// Windows' own setting, as the toolkit reads it (the user's Internet settings: a proxy, the hosts it
// leaves out, a PAC script or its discovery), named in /status as coming from there.
std::optional<ProxyAddress> systemProxyFor(const QUrl &url)
{
    const QList<QNetworkProxy> found = QNetworkProxyFactory::systemProxyForQuery(QNetworkProxyQuery(url));
    for (const QNetworkProxy &proxy : found) {
        if (proxy.type() == QNetworkProxy::NoProxy)
            return std::nullopt;
        if (proxy.type() != QNetworkProxy::HttpProxy && proxy.type() != QNetworkProxy::Socks5Proxy)
            continue;
        QUrl shown;
        shown.setScheme(proxy.type() == QNetworkProxy::HttpProxy ? QStringLiteral("http") : QStringLiteral("socks5"));
        shown.setHost(proxy.hostName());
        shown.setPort(proxy.port());
        return ProxyAddress {proxy, shown.toString() + QStringLiteral(" (Windows' proxy setting)"), QString()};
    }
    return std::nullopt;
}

} // namespace Proxies
