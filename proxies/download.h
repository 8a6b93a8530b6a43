#pragma once
#include <QByteArray>
#include <QString>
#include <chrono>
#include <functional>

class QNetworkAccessManager;
class QNetworkRequest;
class QObject;
class QUrl;

namespace Proxies {

// What one bounded download gives: the answer, or why there is none.
struct DownloadResult {
    int status = 0; // the HTTP status; 0 when no answer came
    QByteArray body; // what arrived (all of it when complete)
    QString error; // empty when the answer is complete, whatever its status
    QByteArray date; // the answer's Date header: the server's clock
    QByteArray retryAfter; // its Retry-After header
    // The proxy to blame for no answer, as shown (empty: none is); and whether
    // it is a setting that names no proxy that can be used (nothing was tried).
    QString proxyBlamed;
    bool proxyUnusable = false;
    bool proxyWantsCredentials = false; // it asked for a user name and password (407), or refused those given

    bool complete() const { return error.isEmpty(); }
    bool ok() const { return complete() && status == 200; }
};

struct DownloadLimits {
    // The whole download ends by then from its start: a server that drips
    // its answer would reset any idle timeout with every byte.
    std::chrono::milliseconds deadline {20000};
    // Bytes read, whatever the framing (chunked answers included).
    qint64 maxBytes = 64ll * 1024 * 1024;
};

// Starts a GET that ends within its limits. `done` runs once, on `context`'s
// thread, unless `context` is gone by then; transport errors, a body cut off
// and an answer that cannot be decoded all count as failures. Through the
// proxy routes `network` follows (followProxyRoutes), which are told how
// their proxies fare; direct when it follows none.
void startDownload(QNetworkAccessManager &network, const QNetworkRequest &request, const DownloadLimits &limits,
                   QObject *context, std::function<void(const DownloadResult &)> done);
// The same for a POST of `body`: its answer read within the same limits.
void startPost(QNetworkAccessManager &network, const QNetworkRequest &request, const QByteArray &body,
               const DownloadLimits &limits, QObject *context, std::function<void(const DownloadResult &)> done);

} // namespace Proxies
