// The floor of a stream tick to an alert's push: a relay that reads an
// exchange's stream with a bare Qt WebSocket connection and, when a tick's
// last price crosses a line, POSTs to a receiver with Qt's network access
// (the onset marked "Priority: urgent", as an ntfy push is, the end not):
// nothing read but the one figure, nothing kept, nothing written to a disk.
//   bench_pushrelay STREAM_URL POST_URL LINE
#include "gateway/exchanges/exchange.h"

#include <QCoreApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QWebSocket>
#include <cstdio>

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const QStringList args = QCoreApplication::arguments();
    if (args.size() < 4) {
        std::fprintf(stderr, "usage: bench_pushrelay STREAM_URL POST_URL LINE\n");
        return 2;
    }
    const QUrl post(args.at(2));
    const double line = args.at(3).toDouble();
    const QStringList subscriptions = Gateway::findExchange(QStringLiteral("Kraken"))->subscriptions({});
    QNetworkAccessManager network;
    QWebSocket socket;
    bool above = false;
    QObject::connect(&socket, &QWebSocket::connected, &socket, [&] {
        for (const QString &s : subscriptions)
            socket.sendTextMessage(s);
    });
    QObject::connect(&socket, &QWebSocket::textMessageReceived, &socket, [&](const QString &message) {
        const QJsonValue last = QJsonDocument::fromJson(message.toUtf8())["data"][0]["last"];
        if (!last.isDouble() || (last.toDouble() > line) == above)
            return;
        above = !above;
        QNetworkRequest request(post);
        request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("text/plain"));
        if (above)
            request.setRawHeader("Priority", "urgent");
        QNetworkReply *reply = network.post(request, above ? QByteArrayLiteral("onset") : QByteArrayLiteral("end"));
        QObject::connect(reply, &QNetworkReply::finished, reply, &QObject::deleteLater);
    });
    socket.open(QUrl(args.at(1)));
    return app.exec();
}
