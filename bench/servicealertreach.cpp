// How fast the quote service's own alert rules reach a receiver: a stand-in
// Kraken stream whose price crosses a rule's line, and the time from that
// tick to the onset's POST at a loopback receiver (and from the tick back to
// the end's); then how long a changed rules file takes to be watched (until
// GET /alerts lists the new rule).
//   bench_servicealertreach TIKVORA_QUOTED STREAM_MESSAGES_FOLDER [crossings, default 100] [service options...]
// (the service options, as --proxy URL --proxy-loopback, are passed on).
// With BENCH_RELAY=path of bench_pushrelay, the relay's crossings of a stream
// and a receiver of its own are timed in turn with the service's (the floor
// of the same work), and the ratio of their medians is printed.
#include "support/fakestream.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QProcess>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTimer>
#include <algorithm>
#include <cstdio>

namespace {
// Receives POSTs, answers 200, and notes when each arrived and its title.
class Receiver : public QTcpServer {
public:
    QElapsedTimer clock;
    QList<QPair<qint64, QByteArray>> arrived; // ns, "onset" or "end"
    Receiver()
    {
        listen(QHostAddress::LocalHost, 0);
        connect(this, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket *s = nextPendingConnection()) {
                auto *buffer = new QByteArray;
                connect(s, &QTcpSocket::readyRead, s, [this, s, buffer] {
                    *buffer += s->readAll();
                    const int end = buffer->indexOf("\r\n\r\n");
                    if (end < 0)
                        return;
                    const int at = buffer->toLower().indexOf("content-length:");
                    const int length = buffer->mid(at + 15, buffer->indexOf('\r', at) - at - 15).trimmed().toInt();
                    if (buffer->size() < end + 4 + length)
                        return;
                    arrived.append({clock.nsecsElapsed(), buffer->contains("Priority: urgent") ? "onset" : "end"});
                    buffer->clear();
                    s->write("HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n");
                });
                connect(s, &QTcpSocket::disconnected, s, [s, buffer] {
                    delete buffer;
                    s->deleteLater();
                });
            }
        });
    }
};

void waitUntil(const std::function<bool()> &done, int ms)
{
    QElapsedTimer t;
    t.start();
    while (!done() && t.elapsed() < ms) {
        QEventLoop loop;
        QTimer::singleShot(1, &loop, &QEventLoop::quit);
        loop.exec();
    }
}

void report(const char *what, std::vector<double> ms)
{
    if (ms.empty()) {
        std::printf("%s: none measured\n", what);
        return;
    }
    std::sort(ms.begin(), ms.end());
    const auto at = [&](double q) { return ms[std::min(ms.size() - 1, size_t(q * double(ms.size())))]; };
    std::printf("%s: p50 %.2f ms, p99 %.2f ms, max %.2f ms (%zu)\n", what, at(0.5), at(0.99), ms.back(), ms.size());
}
} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const QStringList args = QCoreApplication::arguments();
    if (args.size() < 3) {
        std::fprintf(stderr, "usage: bench_servicealertreach TIKVORA_QUOTED STREAM_MESSAGES_FOLDER [crossings]\n");
        return 2;
    }
    const int crossings = args.value(3, QStringLiteral("100")).toInt();
    FakeStream kraken(QDir(args.at(2)).filePath(QStringLiteral("kraken.json")));
    kraken.setTickInterval(1000); // its keep-alive; the crossings are ticked at once
    kraken.setLast(73000);
    Receiver receiver;
    receiver.clock.start();
    QTemporaryDir dir;
    const QString rules = dir.filePath(QStringLiteral("rules.toml"));
    const QByteArray rule
        = "[[rule]]\nname = \"Kraken high\"\nmarket = \"Kraken\"\nabove_usd = 73050\nclear_for = \"0s\"\n";
    QFile file(rules);
    file.open(QIODevice::WriteOnly);
    file.write(rule);
    file.close();

    QProcess service;
    service.setProcessChannelMode(QProcess::ForwardedOutputChannel);
    service.start(args.at(1),
                  QStringList {"--listen", "127.0.0.1:0", "--exchanges", "Kraken", "--stream-url",
                               "kraken=" + kraken.url().toString(), "--base-url", "kraken=http://127.0.0.1:9", "--rate",
                               "7.1932", "--fx-url", "", "--no-history", "--state-dir", dir.path(), "--rules", rules,
                               "--alert-url", QStringLiteral("http://127.0.0.1:%1/topic").arg(receiver.serverPort())}
                      + args.mid(4));
    QByteArray said;
    waitUntil([&] { return (said += service.readAllStandardError()).contains("listening on"); }, 10000);
    const int portAt = said.indexOf("127.0.0.1:") + 10;
    const quint16 port = quint16(said.mid(portAt, said.indexOf('/', portAt) - portAt).toUInt());
    waitUntil([&] { return kraken.connections() > 0 && kraken.ticksSent() > 2; }, 15000);

    // The floor, on a stand-in and a receiver of its own.
    const QString relayPath = qEnvironmentVariable("BENCH_RELAY");
    FakeStream relayStream(QDir(args.at(2)).filePath(QStringLiteral("kraken.json")));
    relayStream.setTickInterval(1000);
    relayStream.setLast(73000);
    Receiver relayReceiver;
    relayReceiver.clock.start();
    QProcess relay;
    if (!relayPath.isEmpty()) {
        relay.setProcessChannelMode(QProcess::ForwardedChannels);
        relay.start(relayPath,
                    {relayStream.url().toString(),
                     QStringLiteral("http://127.0.0.1:%1/topic").arg(relayReceiver.serverPort()),
                     QStringLiteral("73050")});
        waitUntil([&] { return relayStream.connections() > 0 && relayStream.ticksSent() > 2; }, 15000);
    }

    auto cross = [](FakeStream &stream, Receiver &at, bool above, std::vector<double> &taken) {
        const int before = int(at.arrived.size());
        stream.setLast(above ? 73100 : 73000);
        const qint64 sent = at.clock.nsecsElapsed();
        stream.tickNow();
        waitUntil([&] { return at.arrived.size() > before; }, 5000);
        if (at.arrived.size() > before)
            taken.push_back(double(at.arrived.at(before).first - sent) / 1e6);
        waitUntil([] { return false; }, 20); // apart, as ticks are
    };
    std::vector<double> onset, end, relayOnset, relayEnd;
    for (int i = 0; i < crossings; ++i) {
        for (const bool above : {true, false}) {
            cross(kraken, receiver, above, above ? onset : end);
            if (!relayPath.isEmpty())
                cross(relayStream, relayReceiver, above, above ? relayOnset : relayEnd);
        }
    }
    report("tick to the onset's POST", onset);
    report("tick to the end's POST", end);
    if (!relayPath.isEmpty()) {
        report("the relay's tick to the onset's POST", relayOnset);
        report("the relay's tick to the end's POST", relayEnd);
        const auto median = [](std::vector<double> v) {
            std::sort(v.begin(), v.end());
            return v.empty() ? 0.0 : v[v.size() / 2];
        };
        std::printf("onset: the service over the relay, p50 to p50: %.2f\n", median(onset) / median(relayOnset));
        std::printf("end: the service over the relay, p50 to p50: %.2f\n", median(end) / median(relayEnd));
        relay.kill();
        relay.waitForFinished(3000);
        if (qEnvironmentVariableIsSet("BENCH_RELAY_ONLY")) {
            service.terminate();
            service.waitForFinished(3000);
            return 0;
        }
    }

    // A changed file, until /alerts lists its new rule.
    QNetworkAccessManager network;
    std::vector<double> taken;
    for (int i = 0; i < 10; ++i) {
        const QByteArray name = "rule " + QByteArray::number(i);
        QElapsedTimer t;
        t.start();
        QFile edit(rules + ".new");
        edit.open(QIODevice::WriteOnly);
        edit.write(rule + "\n[[rule]]\nname = \"" + name + "\"\nmarket = \"Kraken\"\nbelow_usd = 1\n");
        edit.close();
        std::rename(QFile::encodeName(rules + ".new").constData(),
                    QFile::encodeName(rules).constData()); // as editors save
        bool seen = false;
        while (!seen && t.elapsed() < 5000) {
            QNetworkReply *reply
                = network.get(QNetworkRequest(QUrl(QStringLiteral("http://127.0.0.1:%1/alerts").arg(port))));
            waitUntil([&] { return reply->isFinished(); }, 2000);
            seen = reply->readAll().contains(name);
            reply->deleteLater();
        }
        if (seen)
            taken.push_back(double(t.nsecsElapsed()) / 1e6);
    }
    report("a changed rules file watched", taken);
    service.terminate();
    service.waitForFinished(3000);
    return 0;
}
