#include "support/fakestream.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QTimer>
#include <QWebSocket>
#include <QUrlQuery>
#include <QWebSocketServer>
#include <algorithm>
#include <zlib.h>

namespace {
QByteArray gzipped(const QByteArray &text)
{
    z_stream stream {};
    deflateInit2(&stream, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 16 + MAX_WBITS, 8, Z_DEFAULT_STRATEGY);
    QByteArray out(int(deflateBound(&stream, uLong(text.size()))) + 32, Qt::Uninitialized);
    stream.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(text.constData()));
    stream.avail_in = uInt(text.size());
    stream.next_out = reinterpret_cast<Bytef *>(out.data());
    stream.avail_out = uInt(out.size());
    deflate(&stream, Z_FINISH);
    out.resize(qsizetype(stream.total_out));
    deflateEnd(&stream);
    return out;
}
} // namespace

FakeStream::FakeStream(const QString &path, QObject *parent)
    : QObject(parent),
      m_server(new QWebSocketServer(QStringLiteral("fake exchange"), QWebSocketServer::NonSecureMode, this))
{
    QFile f(path);
    if (path.isEmpty() || !f.open(QIODevice::ReadOnly))
        qFatal("missing stream messages %s (tests/data/stream-messages/)", qPrintable(path));
    m_messages = QJsonDocument::fromJson(f.readAll()).object();
    m_server->listen(QHostAddress::LocalHost, 0);
    connect(m_server, &QWebSocketServer::newConnection, this, &FakeStream::onConnection);
}

FakeStream::~FakeStream() = default;

QUrl FakeStream::url() const
{
    return QUrl(QStringLiteral("ws://127.0.0.1:%1").arg(m_server->serverPort()));
}

QString FakeStream::filled(QString message) const
{
    const QDateTime time = m_time.value_or(QDateTime::currentDateTimeUtc());
    const qint64 ms = time.toMSecsSinceEpoch();
    // A book a tick wide around the last trade.
    return message.replace(QLatin1String("%LAST%"), QString::number(m_last, 'f', 2))
        .replace(QLatin1String("%BID%"), QString::number(m_last - 0.05, 'f', 2))
        .replace(QLatin1String("%ASK%"), QString::number(m_last + 0.05, 'f', 2))
        .replace(QLatin1String("%TIME_MS%"), QString::number(ms))
        .replace(QLatin1String("%OPEN_MS%"), QString::number(ms - 86400000))
        .replace(QLatin1String("%TIME_S%"), QString::number(ms / 1000))
        .replace(QLatin1String("%TIME_US%"), QString::number(ms * 1000))
        .replace(QLatin1String("%TIME_ISO%"), time.toString(Qt::ISODateWithMs));
}

void FakeStream::send(QWebSocket *client, const QString &message)
{
    if (m_messages.value("gzip").toBool())
        client->sendBinaryMessage(gzipped(message.toUtf8()));
    else
        client->sendTextMessage(message);
}

void FakeStream::closeForPings(QWebSocket *client, const QString &why)
{
    ++m_closedForPings;
    client->close(QWebSocketProtocol::CloseCodePolicyViolated, why);
}

bool FakeStream::isPing(const QString &message) const
{
    const QString ping = m_messages.value("clientPing").toString();
    return message == QLatin1String("ping") || message.contains(QLatin1String("bts:heartbeat"))
        || (!ping.isEmpty() && message.contains(ping));
}

void FakeStream::setServerPingInterval(int ms)
{
    m_serverPingMs = ms;
}

void FakeStream::setPingDeadline(int ms)
{
    m_pingDeadlineMs = ms;
}

QByteArray FakeStream::tokenAnswer(int pingIntervalMs, int pingTimeoutMs, const QString &host)
{
    const QString token = QStringLiteral("standin-token-%1").arg(++m_tokensGiven);
    m_tokens << token;
    QUrl endpoint = url();
    if (!host.isEmpty())
        endpoint.setHost(host);
    return m_messages.value("tokenAnswer")
        .toString()
        .replace(QLatin1String("%TOKEN%"), token)
        .replace(QLatin1String("%ENDPOINT%"), endpoint.toString() + QLatin1Char('/'))
        .replace(QLatin1String("%PING_INTERVAL%"), QString::number(pingIntervalMs))
        .replace(QLatin1String("%PING_TIMEOUT%"), QString::number(pingTimeoutMs))
        .toUtf8();
}

void FakeStream::expireTokens()
{
    m_tokens.clear();
    for (QWebSocket *client : m_clients)
        if (client && client->state() == QAbstractSocket::ConnectedState) {
            send(client, m_messages.value("tokenRefused").toString());
            client->close(QWebSocketProtocol::CloseCodeNormal, QStringLiteral("token expired"));
        }
}

void FakeStream::onConnection()
{
    while (QWebSocket *client = m_server->nextPendingConnection()) {
        if (!m_onlyFrom.isEmpty() && client->peerAddress().toString() != m_onlyFrom) {
            client->abort();
            client->deleteLater();
            continue;
        }
        ++m_connections;
        m_clients << client;
        client->setParent(this);
        connect(client, &QWebSocket::textMessageReceived, this,
                [this, client](const QString &message) { onMessage(client, message); });
        connect(client, &QWebSocket::disconnected, client, &QObject::deleteLater);
        // A stream that wants a token: a connection without a good one is told so and closed.
        if (m_messages.contains("tokenAnswer")) {
            const QString token = QUrlQuery(client->requestUrl()).queryItemValue(QStringLiteral("token"));
            if (!m_tokens.contains(token)) {
                send(client, m_messages.value("tokenRefused").toString());
                client->close(QWebSocketProtocol::CloseCodeNormal, QStringLiteral("token refused"));
                continue;
            }
        }
        if (m_serverPingMs > 0 && m_messages.contains("serverPing")) {
            auto *pings = new QTimer(client);
            connect(pings, &QTimer::timeout, client, [this, client] {
                const int unanswered = client->property("unanswered").toInt();
                if (unanswered >= 2) {
                    closeForPings(client, QStringLiteral("no pong to two pings"));
                    return;
                }
                const qint64 n = QDateTime::currentMSecsSinceEpoch();
                client->setProperty("unanswered", unanswered + 1);
                client->setProperty("lastPing", n);
                send(client,
                     m_messages.value("serverPing").toString().replace(QLatin1String("%PING%"), QString::number(n)));
            });
            pings->start(m_serverPingMs);
        }
        if (m_pingDeadlineMs > 0) {
            client->setProperty("lastClientPing", QDateTime::currentMSecsSinceEpoch());
            auto *deadline = new QTimer(client);
            connect(deadline, &QTimer::timeout, client, [this, client] {
                if (QDateTime::currentMSecsSinceEpoch() - client->property("lastClientPing").toLongLong()
                    > m_pingDeadlineMs)
                    closeForPings(client, QStringLiteral("no ping"));
            });
            deadline->start(std::max(1, m_pingDeadlineMs / 10));
        }
        for (const QJsonValue &m : m_messages.value("connected").toArray())
            send(client, filled(m.toString()));
        // A stream named by its URL (Binance) needs no subscription: one
        // that refuses answers the connection itself.
        if (m_messages.value("subscribed").toArray().isEmpty()) {
            if (m_behaviour == Behaviour::Refuse)
                send(client, m_messages.value("error").toString());
            startTicking(client);
        }
    }
}

void FakeStream::onMessage(QWebSocket *client, const QString &message)
{
    m_received << message;
    if (isPing(message)) {
        if (m_behaviour == Behaviour::Silent)
            return; // a stream gone silent says nothing at all
        ++m_pings;
        client->setProperty("lastClientPing", QDateTime::currentMSecsSinceEpoch());
        // An answer that names the ping it answers (KuCoin's id).
        const QString id = QJsonDocument::fromJson(message.toUtf8()).object().value("id").toString();
        send(client, m_messages.value("pong").toString().replace(QLatin1String("%ID%"), id));
        return;
    }
    if (m_messages.contains("serverPing")) {
        // The answer to the exchange's ping: the same integer.
        const QJsonValue pong = QJsonDocument::fromJson(message.toUtf8()).object().value("pong");
        if (!pong.isUndefined()) {
            if (pong.toInteger(-1) == client->property("lastPing").toLongLong()) {
                ++m_pongs;
                client->setProperty("unanswered", 0);
            }
            return;
        }
    }
    if (m_behaviour == Behaviour::Refuse) {
        send(client, m_messages.value("error").toString());
        return;
    }
    for (const QJsonValue &m : m_messages.value("subscribed").toArray())
        send(client, filled(m.toString()));
    startTicking(client);
}

void FakeStream::requestReconnect()
{
    for (QWebSocket *client : m_clients)
        if (client && client->state() == QAbstractSocket::ConnectedState)
            send(client, m_messages.value("reconnect").toString());
}

void FakeStream::startTicking(QWebSocket *client)
{
    if (m_behaviour == Behaviour::Silent || m_behaviour == Behaviour::Refuse)
        return;
    sendTick(client);
    switch (m_behaviour) {
    case Behaviour::CloseAfterTick:
        client->close(QWebSocketProtocol::CloseCodeGoingAway, QStringLiteral("going away"));
        return;
    case Behaviour::Garbage: send(client, QStringLiteral("{\"e\":\"24hrTicker\",")); return;
    default: break;
    }
    auto *timer = new QTimer(client);
    connect(timer, &QTimer::timeout, client, [this, client, timer] {
        if (m_behaviour == Behaviour::Ticks)
            sendTick(client);
        else if (m_behaviour == Behaviour::Heartbeats && m_messages.contains("heartbeat"))
            send(client, filled(m_messages.value("heartbeat").toString()));
        if (m_randomTicks)
            timer->start(nextRandomInterval());
    });
    if (m_randomTicks) {
        timer->setTimerType(Qt::PreciseTimer); // a coarse timer would line the streams up again
        timer->setSingleShot(true);
        timer->start(nextRandomInterval());
    } else {
        timer->start(m_intervalMs);
    }
}

int FakeStream::nextRandomInterval()
{
    std::exponential_distribution<double> interval(1.0 / m_intervalMs);
    return std::max(1, int(interval(m_random)));
}

void FakeStream::tickNow()
{
    for (const QPointer<QWebSocket> &client : m_clients)
        if (client)
            sendTick(client);
}

void FakeStream::sendTick(QWebSocket *client)
{
    ++m_ticksSent;
    send(client, filled(m_messages.value("tick").toString()));
    if (m_messages.contains("book")) // on a channel of its own
        send(client, filled(m_messages.value("book").toString()));
    const bool usdtSubscribed = std::any_of(m_received.begin(), m_received.end(), [](const QString &m) {
        return m.contains(QLatin1String("USDT/USD")) || m.contains(QLatin1String("usdtusd"));
    });
    if (usdtSubscribed && m_messages.contains("usdtTick"))
        send(client, filled(m_messages.value("usdtTick").toString()));
}
