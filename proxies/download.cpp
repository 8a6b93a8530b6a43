#include "proxies/download.h"
#include "proxies/proxytrouble.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QTimer>
#include <memory>

namespace Proxies {

namespace {
QString pastTheDeadline()
{
    return QStringLiteral("no complete answer within the deadline");
}

// Reads the answer of a request under way within its limits.
void follow(QNetworkReply *reply, const DownloadLimits &limits, QObject *context,
            std::function<void(const DownloadResult &)> done)
{
    // Read as it arrives, a little at a time, so that the cap holds on the
    // bytes received and no more is held than the cap allows.
    reply->setReadBufferSize(64 * 1024);
    auto result = std::make_shared<DownloadResult>();
    const qint64 maxBytes = limits.maxBytes;
    // An answer that announces more than the cap is refused before it comes.
    QObject::connect(reply, &QNetworkReply::metaDataChanged, reply, [reply, result, maxBytes] {
        if (reply->header(QNetworkRequest::ContentLengthHeader).toLongLong() > maxBytes && result->error.isEmpty()) {
            result->error = QStringLiteral("answer too large");
            reply->abort();
        }
    });
    QObject::connect(reply, &QNetworkReply::readyRead, reply, [reply, result, maxBytes] {
        result->body.append(reply->readAll());
        if (result->body.size() > maxBytes && result->error.isEmpty()) {
            result->error = QStringLiteral("answer too large");
            reply->abort();
        }
    });
    auto *deadline = new QTimer(reply);
    deadline->setSingleShot(true);
    QObject::connect(deadline, &QTimer::timeout, reply, [reply, result] {
        if (result->error.isEmpty())
            result->error = pastTheDeadline();
        reply->abort();
    });
    deadline->start(limits.deadline);
    auto answered = std::make_shared<QMetaObject::Connection>();
    *answered
        = QObject::connect(reply, &QNetworkReply::finished, context, [reply, result, context, done = std::move(done)] {
              reply->deleteLater();
              if (result->error.isEmpty())
                  result->body.append(reply->readAll());
              result->status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
              result->date = reply->rawHeader("Date");
              result->retryAfter = reply->rawHeader("Retry-After");
              const QNetworkReply::NetworkError error = reply->error();
              if (result->error.isEmpty()) {
                  // No answer; or one cut off or undecodable (never half an answer
                  // read as whole). An answer with an HTTP error status is complete.
                  const bool httpStatusError = result->status != 200 && error >= QNetworkReply::ContentAccessDenied;
                  if (result->status == 0 || (error != QNetworkReply::NoError && !httpStatusError))
                      result->error = reply->errorString();
              }
              ProxyRoutes *routes = routesOf(*reply->manager()); // those its manager follows
              const QUrl url = reply->url();
              if (!routes || !routes->proxyFor(url)) {
                  done(*result);
                  return;
              }
              // Through a proxy: an answer says it works; no answer (in time) may be its fault, which is then
              // named as such (a proxy that went away may leave a request hanging rather than refused).
              const bool timedOut = result->error == pastTheDeadline();
              const bool cancelled = error == QNetworkReply::OperationCanceledError && !timedOut;
              // An HTTP proxy's 407 to a request for http:// is its own answer, not the server's.
              if (error == QNetworkReply::ProxyAuthenticationRequiredError && result->status == 407) {
                  const std::optional<QString> trouble = proxyTrouble(routes, url, error);
                  routes->report(url, trouble);
                  result->error = trouble.value_or(reply->errorString());
                  result->proxyBlamed = routes->routeFor(url);
                  result->proxyWantsCredentials = true;
                  done(*result);
                  return;
              }
              if (result->status != 0 || cancelled) {
                  if (result->status != 0)
                      routes->report(url, std::nullopt);
                  done(*result);
                  return;
              }
              diagnoseProxy(routes, url, context, [result, routes, url, done](std::optional<QString> trouble) {
                  if (trouble) {
                      routes->report(url, trouble);
                      result->error = *trouble;
                      result->proxyBlamed = routes->routeFor(url);
                      result->proxyWantsCredentials = isCredentialsTrouble(*trouble);
                  }
                  done(*result);
              });
          });
    // Without a context the answer has nowhere to go (and while the context is
    // being destroyed, nothing may run on it).
    QObject::connect(context, &QObject::destroyed, reply, [reply, answered] {
        QObject::disconnect(*answered);
        reply->abort();
        reply->deleteLater();
    });
}
} // namespace

namespace {
// Through a setting that names no proxy that can be used, nothing is tried: the request fails at once with its
// words (later, as any other answer comes).
bool waitsForItsProxy(const ProxyRoutes *routes, const QUrl &url, QObject *context,
                      std::function<void(const DownloadResult &)> &done)
{
    const std::optional<QString> why = unusableProxyFor(routes, url);
    if (!why)
        return false;
    DownloadResult result;
    result.error = *why;
    result.proxyBlamed = routes->routeFor(url);
    result.proxyUnusable = true;
    QTimer::singleShot(0, context, [result, done = std::move(done)] { done(result); });
    return true;
}
} // namespace

void startDownload(QNetworkAccessManager &network, const QNetworkRequest &request, const DownloadLimits &limits,
                   QObject *context, std::function<void(const DownloadResult &)> done)
{
    ProxyRoutes *routes = routesOf(network);
    if (!waitsForItsProxy(routes, request.url(), context, done))
        follow(network.get(request), limits, context, std::move(done));
}

void startPost(QNetworkAccessManager &network, const QNetworkRequest &request, const QByteArray &body,
               const DownloadLimits &limits, QObject *context, std::function<void(const DownloadResult &)> done)
{
    ProxyRoutes *routes = routesOf(network);
    if (!waitsForItsProxy(routes, request.url(), context, done))
        follow(network.post(request, body), limits, context, std::move(done));
}

} // namespace Proxies
