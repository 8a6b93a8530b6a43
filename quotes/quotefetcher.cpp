/*
 * Fetches one document at a time over HTTP and reports the outcome by signals. start() hands the
 * URL and limits held at that moment to Proxies::startDownload, whose callback stores the proxy
 * findings before it emits.
 */
#include "quotes/quotefetcher.h"
#include "proxies/download.h"
#include "proxies/proxies.h"

#include <QNetworkAccessManager>
#include <QNetworkRequest>

namespace Quotes {

QuoteFetcher::QuoteFetcher(QObject *parent)
    : QObject(parent), m_manager(new QNetworkAccessManager(this)), m_url(defaultUrl())
{
    Proxies::followProxyRoutes(*m_manager, nullptr);
}

void QuoteFetcher::setProxyRoutes(Proxies::ProxyRoutes *routes)
{
    Proxies::followProxyRoutes(*m_manager, routes);
}

QUrl QuoteFetcher::defaultUrl()
{
    return QUrl(QStringLiteral("http://") + QStringLiteral(TIKVORA_QUOTE_HOST) + QStringLiteral("/bitcoin/bitcurrent"));
}

void QuoteFetcher::start()
{
    // A call during a running transfer is dropped, not queued.
    if (m_busy)
        return;
    m_busy = true;
    Proxies::startDownload(*m_manager, QNetworkRequest(m_url), m_limits, this,
                           [this](const Proxies::DownloadResult &result) {
                               // Cleared before the signals go out, so that a slot on finished()
                               // can call start() again.
                               m_busy = false;
                               m_proxyBlamed = result.proxyBlamed;
                               m_proxyUnusable = result.proxyUnusable;
                               m_proxyWantsCredentials = result.proxyWantsCredentials;
                               if (!result.complete()) {
                                   // No whole answer: refused, unreachable, past the deadline, too large, or cut off.
                                   emit transferFailed();
                                   emit finished(QByteArray());
                                   return;
                               }
                               // A complete answer with another status, say 404, gives an empty
                               // body here without transferFailed().
                               emit finished(result.status == 200 ? result.body : QByteArray());
                           });
}

} // namespace Quotes
