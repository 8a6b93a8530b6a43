#pragma once
#include <QByteArray>
#include <QObject>
#include <QUrl>

#include "proxies/download.h"

class QNetworkAccessManager;

namespace Proxies {
class ProxyRoutes;
} // namespace Proxies

namespace Quotes {

// Downloads the quote document without blocking the window. finished() gives
// the answer's bytes as received, or nothing when the download failed, ran
// past its deadline, grew too large or the service answered other than 200.
class QuoteFetcher : public QObject {
    Q_OBJECT
public:
    // A download ends 20 s from its start, whatever the server sends, and
    // an answer over 64 MiB is no quote document.
    static constexpr Proxies::DownloadLimits DefaultLimits {std::chrono::seconds(20), 64ll * 1024 * 1024};

    explicit QuoteFetcher(QObject *parent = nullptr);

    static QUrl defaultUrl();
    void setUrl(const QUrl &url) { m_url = url; }
    // The user's proxy routes, the program's (they outlive this): a document elsewhere may be behind one. None: direct.
    void setProxyRoutes(Proxies::ProxyRoutes *routes);
    QUrl url() const { return m_url; }
    void setLimits(const Proxies::DownloadLimits &limits) { m_limits = limits; }

    bool busy() const { return m_busy; }
    void start();
    // When the last transfer failed because of its proxy: the proxy as shown
    // (empty: no proxy was to blame), and whether that is a setting which
    // names no proxy that can be used.
    const QString &proxyBlamed() const { return m_proxyBlamed; }
    bool proxyUnusable() const { return m_proxyUnusable; }
    bool proxyWantsCredentials() const { return m_proxyWantsCredentials; }

signals:
    // The transfer itself failed (no connection, deadline passed, too large).
    void transferFailed();
    void finished(const QByteArray &body);

private:
    QNetworkAccessManager *m_manager;
    QUrl m_url;
    Proxies::DownloadLimits m_limits = DefaultLimits;
    bool m_busy = false;
    QString m_proxyBlamed;
    bool m_proxyUnusable = false;
    bool m_proxyWantsCredentials = false;
};

} // namespace Quotes
