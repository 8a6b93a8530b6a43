#pragma once
#include <QAbstractSocket>
#include <QMap>
#include <QMutex>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkProxy>
#include <QNetworkProxyFactory>
#include <QProcessEnvironment>
#include <QString>
#include <QUrl>
#include <functional>
#include <memory>
#include <optional>
#include <variant>

namespace Proxies {

// A proxy as the user names it: http:// (CONNECT for https:// and wss://;
// TLS stays end to end), socks5:// (names resolved here), socks5h:// (names
// resolved by the proxy), socks:// (SOCKS5 as the desktops that export it
// mean, names resolved by the proxy), with a user and a password in it when
// the proxy asks for them; a bare "host:port" is http://.
struct ProxyAddress {
    QNetworkProxy proxy;
    QString shown; // its address without user or password: what messages and /status name
    // Why the setting names no proxy this program can use (empty: it does):
    // the connections it would carry then wait, failing with these words.
    QString unusable;
};
// The proxy `text` names; nothing for "direct"; why not when it names none.
std::variant<std::optional<ProxyAddress>, QString> readProxyAddress(const QString &text);

// Which way each connection goes, as curl and most Linux programs choose it:
// the proxy given (--proxy, the configuration), else the environment's
// (https_proxy for https:// and wss://, http_proxy for http:// and ws://,
// all_proxy for any, each also in capitals), direct for the hosts no_proxy
// names (a name and its subdomains, ".suffix", an address, a CIDR block, or
// "*" for all), and for this machine's own addresses unless asked. A host
// may have a proxy of its own (an exchange that needs another way). With
// none of these set, the system's own setting where it has one (Windows':
// systemproxy.h), direct elsewhere.
class ProxyRoutes : public QNetworkProxyFactory {
public:
    struct Settings {
        std::optional<QString> given; // a proxy, or "direct": the environment is then not read
        QMap<QString, QString> hosts; // host (lower case) -> its own proxy, or "direct"
        bool loopback = false; // this machine's addresses through the proxy too
    };
    // From `settings` and `environment`; why not, naming the setting, when one
    // given names no proxy. A variable of the environment that cannot be used
    // (another program's idea of a proxy) stops nothing: see unusable().
    static std::variant<std::unique_ptr<ProxyRoutes>, QString> make(const Settings &settings,
                                                                    const QProcessEnvironment &environment);

    // The proxy a connection to `url` goes through; nothing: direct.
    std::optional<ProxyAddress> proxyFor(const QUrl &url) const;
    // In words: "direct", or the proxy's address without credentials.
    QString routeFor(const QUrl &url) const;
    QList<QNetworkProxy> queryProxy(const QNetworkProxyQuery &query) override;
    // The settings of the environment that name no proxy this program can
    // use, in words: said once when the program starts, and among troubles().
    QStringList unusable() const;

    // What goes wrong with a proxy, said once when it starts and once when it
    // ends (by `warn`), and asked for by /status. From any thread.
    void report(const QUrl &target, const std::optional<QString> &trouble);
    QMap<QString, QString> troubles() const; // by the proxy's shown address
    std::function<void(const QString &)> warn;

private:
    struct Rules {
        std::optional<ProxyAddress> http, https, all; // by the target's scheme, then for any
        QStringList noProxy;
        QMap<QString, std::optional<ProxyAddress>> hosts;
        bool loopback = false;
        bool system = false; // none of the program's own set: the system's setting decides
    };
    explicit ProxyRoutes(Rules rules);
    bool bypassed(const QString &host) const;

    Rules m_rules;
    mutable QMutex m_mutex;
    QMap<QString, QString> m_troubles;
};

// The routes are their program's: made once, owned by it, and handed to
// each maker of connections, which asks them for each connection it makes.
// Has `network` ask `routes` for every request itself (the toolkit, asked in
// its name, would send this machine's own addresses direct whatever the
// routes say: --proxy-loopback); without routes, every request is direct.
void followProxyRoutes(QNetworkAccessManager &network, ProxyRoutes *routes);
// The routes `network` was told to follow, or nullptr (it goes direct).
ProxyRoutes *routesOf(const QNetworkAccessManager &network);
// The proxy for `url` as a socket is given it (QWebSocket::setProxy): direct when there are no routes.
QNetworkProxy socketProxyFor(const ProxyRoutes *routes, const QUrl &url);
} // namespace Proxies
