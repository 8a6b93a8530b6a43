#include "support/fakestream.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QTimer>
#include <QWebSocket>
#include <QWebSocketServer>
#include <algorithm>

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
        for (const QJsonValue &m : m_messages.value("connected").toArray())
            client->sendTextMessage(filled(m.toString()));
        // A stream named by its URL (Binance) needs no subscription: one
        // that refuses answers the connection itself.
        if (m_messages.value("subscribed").toArray().isEmpty()) {
            if (m_behaviour == Behaviour::Refuse)
                client->sendTextMessage(m_messages.value("error").toString());
            startTicking(client);
        }
    }
}

void FakeStream::onMessage(QWebSocket *client, const QString &message)
{
    m_received << message;
    if (message == QLatin1String("ping") || message.contains(QLatin1String("bts:heartbeat"))) {
        client->sendTextMessage(m_messages.value("pong").toString());
        return;
    }
    if (m_behaviour == Behaviour::Refuse) {
        client->sendTextMessage(m_messages.value("error").toString());
        return;
    }
    for (const QJsonValue &m : m_messages.value("subscribed").toArray())
        client->sendTextMessage(filled(m.toString()));
    startTicking(client);
}

void FakeStream::requestReconnect()
{
    for (QWebSocket *client : m_clients)
        if (client && client->state() == QAbstractSocket::ConnectedState)
            client->sendTextMessage(m_messages.value("reconnect").toString());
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
    case Behaviour::Garbage: client->sendTextMessage(QStringLiteral("{\"e\":\"24hrTicker\",")); return;
    default: break;
    }
    auto *timer = new QTimer(client);
    connect(timer, &QTimer::timeout, client, [this, client, timer] {
        if (m_behaviour == Behaviour::Ticks)
            sendTick(client);
        else if (m_behaviour == Behaviour::Heartbeats && m_messages.contains("heartbeat"))
            client->sendTextMessage(filled(m_messages.value("heartbeat").toString()));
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
    client->sendTextMessage(filled(m_messages.value("tick").toString()));
    const bool usdtSubscribed = std::any_of(m_received.begin(), m_received.end(), [](const QString &m) {
        return m.contains(QLatin1String("USDT/USD")) || m.contains(QLatin1String("usdtusd"));
    });
    if (usdtSubscribed && m_messages.contains("usdtTick"))
        client->sendTextMessage(filled(m_messages.value("usdtTick").toString()));
}
