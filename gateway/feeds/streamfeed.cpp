#include "gateway/feeds/streamfeed.h"
#include "common/clock.h"
#include "gateway/feeds/gzipframes.h"
#include "proxies/download.h"
#include "proxies/proxytrouble.h"

#include <QNetworkRequest>
#include <QSslError>
#include <QTimer>
#include <QWebSocket>

namespace Gateway {

namespace {
// A stream that delivered this long is sound again: its next failure starts
// the back-off from the beginning.
constexpr qint64 SoundAfterMs = 60 * 1000;
// The token request: as a REST ticker's.
constexpr Proxies::DownloadLimits EndpointLimits {std::chrono::seconds(8), 64 * 1024};
} // namespace

StreamFeed::StreamFeed(const Exchange &exchange, const QString &url, const QList<Pair> &pairs, const Settings &settings,
                       TakeQuote take, QNetworkAccessManager *network, QObject *parent)
    : QObject(parent), m_exchange(exchange), m_url(url), m_route(url), m_given(url), m_pairs(pairs),
      m_settings(settings), m_take(std::move(take)), m_network(network),
      m_silenceLimit(capped(exchange.silenceLimit(), exchange.silenceFloor())), m_silence(new QTimer(this)),
      m_keepAlive(new QTimer(this)), m_ping(new QTimer(this)), m_retry(new QTimer(this)),
      m_retrySeconds(settings.firstRetrySeconds)
{
    m_silence->setSingleShot(true);
    m_silence->setTimerType(Qt::PreciseTimer);
    m_silence->setInterval(scaled(m_silenceLimit));
    connect(m_silence, &QTimer::timeout, this,
            [this] { lost(QStringLiteral("silent for %1 s").arg(qRound(double(m_silenceLimit.count()) / 1000))); });
    m_keepAlive->setSingleShot(true);
    m_keepAlive->setTimerType(Qt::PreciseTimer);
    m_keepAlive->setInterval(scaled(exchange.keepAliveAfter()));
    connect(m_keepAlive, &QTimer::timeout, this, [this] {
        if (m_socket)
            m_socket->sendTextMessage(QString::fromUtf8(m_exchange.keepAliveMessage()));
    });
    m_ping->setTimerType(Qt::PreciseTimer);
    m_ping->setInterval(scaled(exchange.pingInterval()));
    connect(m_ping, &QTimer::timeout, this, [this] {
        if (m_socket && m_exchange.ping())
            m_socket->sendTextMessage(QString::fromUtf8(m_exchange.ping()(++m_pingsSent)));
    });
    m_retry->setSingleShot(true);
    connect(m_retry, &QTimer::timeout, this, &StreamFeed::open);
}

StreamFeed::~StreamFeed()
{
    stop();
}

std::chrono::milliseconds StreamFeed::scaled(std::chrono::milliseconds exchangeTime) const
{
    return std::chrono::milliseconds(exchangeTime.count() * m_settings.second.count() / 1000);
}

std::chrono::milliseconds StreamFeed::capped(std::chrono::milliseconds limit, std::chrono::milliseconds floor) const
{
    if (!m_settings.silenceCapSeconds)
        return limit;
    return std::max(std::min(limit, std::chrono::milliseconds(*m_settings.silenceCapSeconds * 1000)), floor);
}

void StreamFeed::start()
{
    m_running = true;
    open();
}

void StreamFeed::stop()
{
    m_running = false;
    m_retry->stop();
    closeSocket();
    setUp(false);
}

QString StreamFeed::state() const
{
    if (!m_running)
        return QStringLiteral("off");
    if (m_up)
        return QStringLiteral("up");
    if (m_socket || m_asking)
        return QStringLiteral("connecting");
    return QStringLiteral("waiting");
}

int StreamFeed::messagesInTheLastMinute() const
{
    const qint64 since = Common::Clock::sinceBootMs() - 60 * 1000;
    while (!m_messageTimes.empty() && m_messageTimes.front() < since)
        m_messageTimes.pop_front();
    return int(m_messageTimes.size());
}

void StreamFeed::open()
{
    if (!m_running || m_socket || m_asking)
        return;
    if (m_exchange.needsEndpoint())
        askEndpoint();
    else
        connectSocket();
}

void StreamFeed::askEndpoint()
{
    if (!m_network) {
        failed(QStringLiteral("no network to ask for a token"));
        return;
    }
    const QUrl url(m_given + m_exchange.endpointPath());
    if (const std::optional<QString> why = Proxies::unusableProxyFor(m_settings.proxyRoutes, url)) {
        failed(*why); // nothing to try: the setting of its proxy names none
        return;
    }
    QNetworkRequest request(url);
    request.setHeader(QNetworkRequest::UserAgentHeader, QByteArrayLiteral("tikvora-quoted"));
    request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/json"));
    m_asking = new QObject(this); // gone with a stop: the answer is then for nobody
    Proxies::startPost(
        *m_network, request, QByteArray(), EndpointLimits, m_asking, [this](const Proxies::DownloadResult &result) {
            m_asking->deleteLater();
            m_asking = nullptr;
            if (!m_running)
                return;
            QString error = result.error;
            if (error.isEmpty() && result.status != 200)
                error = QStringLiteral("HTTP %1").arg(result.status);
            if (!error.isEmpty()) {
                // A proxy to blame is named as for any other request through it.
                const bool proxy = !result.proxyBlamed.isEmpty() || result.proxyUnusable;
                failed(proxy ? error : QStringLiteral("token: ") + error);
                return;
            }
            const EndpointReading reading = m_exchange.readEndpoint(result.body, ++m_connectionsAsked);
            if (const ReadError *why = std::get_if<ReadError>(&reading)) {
                failed(QStringLiteral("token: ") + why->text);
                return;
            }
            const StreamEndpoint &endpoint = std::get<StreamEndpoint>(reading);
            m_url = QUrl(endpoint.url);
            // The exchange's intervals for this connection, where its answer gives them.
            if (endpoint.pingInterval.count() > 0) {
                m_ping->setInterval(scaled(endpoint.pingInterval));
                const std::chrono::milliseconds timeout
                    = endpoint.pingTimeout.count() > 0 ? endpoint.pingTimeout : endpoint.pingInterval / 2;
                m_silenceLimit
                    = capped(endpoint.pingInterval + timeout, endpoint.pingInterval + endpoint.pingInterval / 4);
                m_silence->setInterval(scaled(m_silenceLimit));
            }
            connectSocket();
        });
}

void StreamFeed::connectSocket()
{
    m_connected = false;
    m_tlsTrouble.clear();
    if (const std::optional<QString> why = Proxies::unusableProxyFor(m_settings.proxyRoutes, m_route)) {
        failed(*why); // nothing to try: the setting of its proxy names none
        return;
    }
    m_socket = new QWebSocket(QString(), QWebSocketProtocol::VersionLatest, this);
    connect(m_socket, &QWebSocket::connected, this, &StreamFeed::onConnected);
    connect(m_socket, &QWebSocket::textMessageReceived, this,
            [this](const QString &message) { onMessage(message.toUtf8()); });
    connect(m_socket, &QWebSocket::binaryMessageReceived, this, &StreamFeed::onBinaryMessage);
    connect(m_socket, &QWebSocket::sslErrors, this, [this](const QList<QSslError> &errors) {
        if (!errors.isEmpty())
            m_tlsTrouble = errors.constFirst().errorString(); // a certificate that is not believed, say
    });
    connect(m_socket, &QWebSocket::disconnected, this, [this] {
        if (!m_socket)
            return;
        if (!m_connected) {
            // It never got there: the exchange closed nothing.
            QString error
                = m_socket->error() == QAbstractSocket::UnknownSocketError ? QString() : m_socket->errorString();
            if (error.isEmpty() && !m_tlsTrouble.isEmpty())
                error = QStringLiteral("TLS: ") + m_tlsTrouble;
            // The socket says nothing of a TLS handshake cut short, nor of a server that closed before answering.
            if (error.isEmpty())
                error = m_url.scheme() == QLatin1String("wss") ? QStringLiteral("the TLS handshake did not complete")
                                                               : QStringLiteral("closed before the exchange answered");
            lost(QStringLiteral("could not connect: ") + error);
            return;
        }
        const QString reason = m_socket->closeReason();
        lost(reason.isEmpty() ? QStringLiteral("closed by the exchange") : QStringLiteral("closed: ") + reason);
    });
    connect(m_socket, qOverload<QAbstractSocket::SocketError>(&QWebSocket::error), this,
            [this](QAbstractSocket::SocketError error) {
                if (!m_socket)
                    return;
                // A proxy in the way that fails is named as such, not taken for the exchange. Its protocol
                // error may be a 407 the toolkit does not read: then the proxy is asked itself (lost()).
                const std::optional<QString> proxyFault = error == QAbstractSocket::ProxyProtocolError
                    ? std::nullopt
                    : Proxies::proxyTrouble(m_settings.proxyRoutes, m_route, error);
                if (Proxies::ProxyRoutes *routes = m_settings.proxyRoutes; routes && proxyFault)
                    routes->report(m_route, proxyFault);
                if (proxyFault)
                    drop(*proxyFault);
                else
                    lost(m_connected ? m_socket->errorString()
                                     : QStringLiteral("could not connect: ") + m_socket->errorString());
            });
    // Through the user's proxy, if any, for the stream's own address.
    m_socket->setProxy(Proxies::socketProxyFor(m_settings.proxyRoutes, m_route));
    // Connecting counts against the silence too: a connection that hangs is dropped.
    m_silence->start();
    m_socket->open(m_url);
}

void StreamFeed::onConnected()
{
    m_connected = true;
    if (Proxies::ProxyRoutes *routes = m_settings.proxyRoutes)
        routes->report(m_route, std::nullopt); // the way there works
    if (!m_exchange.waitsForWelcome())
        subscribe();
    m_silence->start();
    if (!m_exchange.keepAliveMessage().isEmpty())
        m_keepAlive->start();
    m_pingsSent = 0;
    if (m_exchange.ping())
        m_ping->start();
}

void StreamFeed::subscribe()
{
    for (const QString &subscription : m_exchange.subscriptions(m_pairs))
        m_socket->sendTextMessage(subscription);
}

void StreamFeed::onBinaryMessage(const QByteArray &frame)
{
    if (!m_socket)
        return;
    if (!m_exchange.gzipped()) {
        onMessage(frame);
        return;
    }
    const std::optional<QByteArray> message = gunzip(frame);
    if (!message) {
        drop(QStringLiteral("unreadable message: not gzip"));
        return;
    }
    onMessage(*message);
}

void StreamFeed::onMessage(const QByteArray &message)
{
    if (!m_socket)
        return;
    const qint64 now = Common::Clock::sinceBootMs();
    m_messageTimes.push_back(now);
    messagesInTheLastMinute(); // trims the list
    m_silence->start();
    if (!m_exchange.keepAliveMessage().isEmpty())
        m_keepAlive->start();
    const std::optional<StreamMessage> read = m_exchange.readStream(message, m_context);
    if (!read) {
        drop(QStringLiteral("unreadable message: ") + QString::fromUtf8(message.left(60)));
        return;
    }
    if (!read->reply.isEmpty())
        m_socket->sendTextMessage(QString::fromUtf8(read->reply));
    switch (read->kind) {
    case StreamMessage::Kind::Alive: return;
    case StreamMessage::Kind::Welcome:
        if (m_exchange.waitsForWelcome())
            subscribe();
        return;
    case StreamMessage::Kind::Failed: drop(read->error); return;
    case StreamMessage::Kind::Reconnect: reconnectNow(); return;
    case StreamMessage::Kind::Quotes: break;
    }
    if (!m_up)
        m_upSinceMs = now;
    setUp(true);
    if (now - m_upSinceMs >= SoundAfterMs)
        m_retrySeconds = m_settings.firstRetrySeconds;
    const QDateTime wall = Common::Clock::wallUtc();
    for (Quote quote : read->quotes) {
        quote.path = QuotePath::Stream;
        quote.receivedMs = now;
        quote.receivedWall = wall;
        quote.bytes = message;
        m_take(quote); // one not taken is simply not believed
    }
    emit quoted();
}

void StreamFeed::closeSocket()
{
    m_silence->stop();
    m_keepAlive->stop();
    m_ping->stop();
    m_context = StreamContext();
    if (m_asking) {
        delete m_asking; // its answer is for nobody now
        m_asking = nullptr;
    }
    if (!m_socket)
        return;
    QWebSocket *socket = m_socket;
    m_socket = nullptr;
    socket->disconnect(this);
    socket->abort();
    socket->deleteLater();
}

// The exchange asks for a new connection (it is about to restart): made at
// once, while the stream counts as up. If it does not deliver within the
// silence limit it is dropped as any other.
void StreamFeed::reconnectNow()
{
    closeSocket();
    ++m_reconnectsAsked;
    open();
}

void StreamFeed::lost(const QString &why)
{
    if (!m_socket)
        return;
    drop(why);
    if (!m_settings.proxyRoutes || !m_settings.proxyRoutes->proxyFor(m_route))
        return;
    // Through a proxy, a connection that ends or never comes reads the same whether the exchange or the proxy
    // failed: the proxy is asked, and named (once, on standard error too) when it is to blame.
    const int failure = m_reconnects;
    Proxies::diagnoseProxy(m_settings.proxyRoutes, m_route, this,
                           [this, failure](const std::optional<QString> &trouble) {
                               if (!trouble)
                                   return;
                               if (Proxies::ProxyRoutes *routes = m_settings.proxyRoutes)
                                   routes->report(m_route, trouble);
                               if (failure == m_reconnects && !m_up) // no newer word on the stream since
                                   m_lastError = *trouble;
                           });
}

void StreamFeed::drop(const QString &why)
{
    if (!m_socket)
        return;
    closeSocket();
    failed(why);
}

void StreamFeed::failed(const QString &why)
{
    m_lastError = why;
    ++m_reconnects;
    setUp(false);
    if (!m_running)
        return;
    m_nextAttempt = Common::Clock::wallUtc().addSecs(m_retrySeconds);
    m_retry->start(std::chrono::seconds(m_retrySeconds));
    m_retrySeconds = qMin(m_retrySeconds * 2, m_settings.maxRetrySeconds);
}

void StreamFeed::setUp(bool up)
{
    if (m_up == up)
        return;
    m_up = up;
    emit upChanged(up);
}

} // namespace Gateway
