/*
 * Runs the quote window's refresh from request to table against a local HTTP server. A typical
 * test prepares the server's reply, builds the window on the server's address and starts a refresh
 * through RefreshQuotes or the timer handler. The outcome is read from the status text, the table
 * cells and the request count. Replies arrive through the event loop, so they are awaited with the
 * QTRY macros, while effects due before the call returns are compared at once.
 */
#include "support/loopbackserver.h"
#include "support/statuscheck.h"
#include "support/testwindow.h"

#include <QTcpServer>
#include <QtTest>

namespace {
const QString NetworkFailure = QStringLiteral("状态：网络异常，无法获取数据！");
const QString AnalysisDone = QStringLiteral("状态：数据分析完毕  ");
const QByteArray OneMarket = "{\"btc\":{\"Alpha\":{\"type\":\"us\",\"usdcny\":6.5,\"now\":{\"last\":100,\"high\":101,\"low\":99,\"vol\":5}}}}";
} // namespace

class TestRefresh : public QObject {
    Q_OBJECT
private slots:
    void defaultAddress()
    {
        QCOMPARE(QuoteFetcher::defaultUrl().toString(), QStringLiteral("http://127.0.0.1:8787/bitcoin/bitcurrent"));
    }

    void documentIsFetchedAndShown()
    {
        LoopbackServer server;
        server.answer(200, OneMarket);
        TestWindow w(server.url());
        w->RefreshQuotes();
        // Compared without waiting: the starting text must be in place when RefreshQuotes returns,
        // before the event loop delivers the reply.
        QCOMPARE(w->statusText(), QStringLiteral("状态：开始获取数据..."));
        QTRY_VERIFY(statusIsStamped(*w, AnalysisDone));
        QCOMPARE(w->cell(0, 1), QStringLiteral("Alpha"));
        QCOMPARE(server.requestLines().value(0), QByteArray("GET /bitcoin/bitcurrent HTTP/1.1"));
    }

    void failuresEndWithTheNetworkMessage_data()
    {
        QTest::addColumn<QByteArray>("raw");
        QTest::newRow("404 with a body") << httpReply(404, "<html>not found</html>", "text/html");
        // The body is a valid document, so only the status code can make this row a failure.
        QTest::newRow("500") << httpReply(500, OneMarket);
        QTest::newRow("200 with an empty body") << httpReply(200, "");
        QTest::newRow("connection closed without an answer") << QByteArray();
    }
    void failuresEndWithTheNetworkMessage()
    {
        QFETCH(QByteArray, raw);
        LoopbackServer server;
        server.answerRaw(raw);
        TestWindow w(server.url());
        // A success would write "Alpha" into this cell, so the marker shows that a failed refresh
        // leaves the old table alone.
        w->setCell(0, 1, QStringLiteral("kept"));
        w->RefreshQuotes();
        QTRY_VERIFY(statusIsStamped(*w, NetworkFailure));
        QCOMPARE(w->cell(0, 1), QStringLiteral("kept"));
        QVERIFY(MessageBox::takeShown().isEmpty());
    }

    void connectionRefused()
    {
        QTcpServer closed;
        QVERIFY(closed.listen(QHostAddress::LocalHost));
        // Listening picks a free port; once closed, nobody accepts on it and the connection is
        // refused.
        const quint16 port = closed.serverPort();
        closed.close();
        TestWindow w(QUrl(QStringLiteral("http://127.0.0.1:%1/bitcoin/bitcurrent").arg(port)));
        w->RefreshQuotes();
        QTRY_VERIFY(statusIsStamped(*w, NetworkFailure));
    }

    void stalledServerTimesOutAndTheNextRefreshWorks()
    {
        LoopbackServer server;
        server.stall();
        TestWindow w(server.url());
        w->fetcher()->setTimeout(300);
        w->RefreshQuotes();
        QTRY_VERIFY_WITH_TIMEOUT(statusIsStamped(*w, NetworkFailure), 5000);
        // The same window and fetcher go on, so a timeout must leave them able to start a new
        // download.
        server.answer(200, OneMarket);
        w->RefreshQuotes();
        QTRY_VERIFY(statusIsStamped(*w, AnalysisDone));
    }

    void oversizedBodyIsANetworkFailure()
    {
        LoopbackServer server;
        // Leading spaces are legal JSON and the document would still parse; only the 1000 byte
        // limit can reject it.
        server.answer(200, QByteArray(5000, ' ') + OneMarket);
        TestWindow w(server.url());
        w->fetcher()->setMaxBodyBytes(1000);
        w->RefreshQuotes();
        QTRY_VERIFY(statusIsStamped(*w, NetworkFailure));
        QCOMPARE(w->cell(0, 1), QString());
    }

    void scheduleIsHalfASecondThenThirtySeconds()
    {
        LoopbackServer server;
        server.answer(200, OneMarket);
        TestWindow w(server.url());
        w->Timer1->setInterval(500);
        w->Timer1->start();
        QTRY_VERIFY(server.requestCount() == 1);
        QCOMPARE(w->Timer1->interval(), 30000);
        QVERIFY(w->Timer1->isActive());
        // The first download must have ended before the handler is called again, because a tick
        // during a download sends no request.
        QTRY_VERIFY(statusIsStamped(*w, AnalysisDone));
        w->Timer1Timer();
        QTRY_VERIFY(server.requestCount() == 2);
        QCOMPARE(w->Timer1->interval(), 30000);
    }

    void scheduleGoesOnWhenTheFirstRefreshFails()
    {
        TestWindow w(QUrl(QStringLiteral("http://127.0.0.1:9/bitcoin/bitcurrent")));
        w->Timer1->setInterval(500);
        w->Timer1Timer();
        // The test never calls start(), so the handler itself must start the timer, whatever
        // becomes of the download.
        QVERIFY(w->Timer1->isActive());
        QCOMPARE(w->Timer1->interval(), 30000);
        QTRY_VERIFY(statusIsStamped(*w, NetworkFailure));
    }

    void tickDuringADownloadStartsNoSecondOne()
    {
        LoopbackServer server;
        server.stall();
        TestWindow w(server.url());
        w->RefreshQuotes();
        QTRY_COMPARE(server.requestCount(), 1);
        w->Timer1Timer();
        w->Timer1Timer();
        // A missing request cannot be awaited, so a wrongly sent second one gets 200 ms to arrive.
        QTest::qWait(200);
        QCOMPARE(server.requestCount(), 1);
        QVERIFY(w->fetcher()->busy());
    }
};

QTEST_MAIN(TestRefresh)
#include "tst_refresh.moc"
