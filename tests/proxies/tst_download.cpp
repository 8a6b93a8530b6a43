// The one bounded download that the program and the quote service share:
// a whole deadline, a cap on the bytes read whatever the framing, and every
// way an answer can fail to arrive whole.
#include "proxies/download.h"
#include "support/loopbackserver.h"

#include <QNetworkAccessManager>
#include <QNetworkRequest>
#include <QtTest>

namespace {
QByteArray chunkedBeyond(int kib)
{
    QByteArray chunked = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\nConnection: close\r\n\r\n";
    for (int i = 0; i < kib; ++i)
        chunked += "400\r\n" + QByteArray(1024, ' ') + "\r\n";
    return chunked + "0\r\n\r\n";
}
} // namespace

class TestDownload : public QObject {
    Q_OBJECT
private slots:
    void endsWithinItsLimits_data()
    {
        QTest::addColumn<QByteArray>("raw");
        QTest::addColumn<int>("dripMs"); // a byte every so often; 0: all at once
        QTest::addColumn<bool>("refused");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("error"); // its start; empty: complete
        QTest::addColumn<QByteArray>("body");
        const QByteArray document = "{\"btc\":{}}";
        QTest::newRow("200") << httpReply(200, document) << 0 << false << 200 << QString() << document;
        QTest::newRow("404 is a complete answer") << httpReply(404, "no such page", "text/plain") << 0 << false << 404
                                                  << QString() << QByteArray("no such page");
        QTest::newRow("drip past the deadline") << httpReply(200, document) << 1000 << false << 0
                                                << "no complete answer within the deadline" << QByteArray();
        QTest::newRow("chunked beyond the cap")
            << chunkedBeyond(64) << 0 << false << 200 << "answer too large" << QByteArray();
        QTest::newRow("announced beyond the cap")
            << httpReply(200, QByteArray(100000, ' ')) << 0 << false << 200 << "answer too large" << QByteArray();
        QTest::newRow("cut off") << QByteArray(
            "HTTP/1.1 200 OK\r\nContent-Length: 500\r\nConnection: close\r\n\r\n[1,1,1")
                                 << 0 << false << 200 << "" << QByteArray();
        QTest::newRow("refused") << QByteArray() << 0 << true << 0 << "Connection refused" << QByteArray();
    }
    void endsWithinItsLimits()
    {
        QFETCH(QByteArray, raw);
        QFETCH(int, dripMs);
        QFETCH(bool, refused);
        QFETCH(int, status);
        QFETCH(QString, error);
        QFETCH(QByteArray, body);
        LoopbackServer server;
        if (dripMs)
            server.drip(raw, dripMs);
        else
            server.answerRaw(raw);
        if (refused)
            server.refuse();
        QNetworkAccessManager network;
        QObject context;
        std::optional<Proxies::DownloadResult> result;
        Proxies::startDownload(network, QNetworkRequest(server.url()), {std::chrono::milliseconds(1500), 4096},
                               &context, [&](const Proxies::DownloadResult &r) { result = r; });
        QTRY_VERIFY_WITH_TIMEOUT(result, 20000);
        QCOMPARE(result->status, status);
        if (error.isNull()) {
            QVERIFY2(result->complete(), qPrintable(result->error));
            QCOMPARE(result->body, body);
        } else {
            QVERIFY(!result->complete());
            QVERIFY2(result->error.startsWith(error), qPrintable(result->error));
        }
    }

    // What the quote service reads of an answer besides its body.
    void keepsTheServersClockAndRetryAfter()
    {
        LoopbackServer server;
        server.answerRaw(
            httpReply(429, "{}", "application/json", "Date: Tue, 15 Dec 2026 16:09:13 GMT\r\nRetry-After: 120\r\n"));
        QNetworkAccessManager network;
        QObject context;
        std::optional<Proxies::DownloadResult> result;
        Proxies::startDownload(network, QNetworkRequest(server.url()), {}, &context,
                               [&](const Proxies::DownloadResult &r) { result = r; });
        QTRY_VERIFY(result);
        QVERIFY(result->complete());
        QVERIFY(!result->ok());
        QCOMPARE(result->date, QByteArray("Tue, 15 Dec 2026 16:09:13 GMT"));
        QCOMPARE(result->retryAfter, QByteArray("120"));
    }

    // Its caller gone, the answer goes nowhere and the download ends.
    void endsWithItsContext()
    {
        LoopbackServer server;
        server.stall();
        QNetworkAccessManager network;
        auto context = std::make_unique<QObject>();
        bool called = false;
        Proxies::startDownload(network, QNetworkRequest(server.url()), {}, context.get(),
                               [&](const Proxies::DownloadResult &) { called = true; });
        QTRY_COMPARE(server.requestCount(), 1);
        context.reset();
        QTest::qWait(100);
        QVERIFY(!called);
    }
};

QTEST_MAIN(TestDownload)
#include "tst_download.moc"
