// The floor of the service's streams: bare Qt WebSocket connections to the
// same stand-ins (bench/fake_streams), each subscribed as the service
// subscribes it, every message received and ignored. What the service spends
// beyond this on its streams is its own reading, judging and serving.
//   bench_barestreams < "Exchange ws://127.0.0.1:PORT" lines (fake_streams' output)
#include "gateway/exchanges/exchange.h"

#include <QCoreApplication>
#include <QTextStream>
#include <QWebSocket>
#include <cstdio>

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QTextStream in(stdin);
    std::vector<QWebSocket *> sockets;
    for (QString line = in.readLine(); !line.isNull(); line = in.readLine()) {
        const QStringList parts = line.split(u' ', Qt::SkipEmptyParts);
        const Gateway::Exchange *exchange = parts.size() == 2 ? Gateway::findExchange(parts[0]) : nullptr;
        if (!exchange || !exchange->hasStream())
            continue;
        QList<Gateway::Pair> pairs {Gateway::Pair::Market};
        if (exchange->streamCarries(Gateway::Pair::UsdtUsd))
            pairs << Gateway::Pair::UsdtUsd;
        const QStringList subscriptions = exchange->subscriptions(pairs);
        auto *socket = new QWebSocket(QString(), QWebSocketProtocol::VersionLatest, &app);
        QObject::connect(socket, &QWebSocket::connected, socket, [socket, subscriptions] {
            for (const QString &s : subscriptions)
                socket->sendTextMessage(s);
        });
        // Received whole, as the service's feed receives them, and dropped.
        QObject::connect(socket, &QWebSocket::textMessageReceived, socket, [](const QString &) {});
        QObject::connect(socket, &QWebSocket::binaryMessageReceived, socket, [](const QByteArray &) {});
        socket->open(QUrl(exchange->streamUrl(parts[1])));
        sockets.push_back(socket);
    }
    std::fprintf(stderr, "bench_barestreams: %zu connections\n", sockets.size());
    return app.exec();
}
