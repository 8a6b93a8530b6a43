#include "support/loopbackserver.h"
#include "support/statuscheck.h"
#include "support/testwindow.h"
#include "app/startoptions.h"

#include <QCheckBox>
#include <QProcess>
#include <QTcpServer>
#include <QtTest>

using namespace App;

namespace {
const QString NetworkFailure = QStringLiteral("状态：网络异常，无法获取数据！");
const QString AnalysisDone = QStringLiteral("状态：数据分析完毕  ");
const QByteArray OneMarket
    = "{\"btc\":{\"Alpha\":{\"type\":\"us\",\"usdcny\":6.5,\"now\":{\"last\":100,\"high\":101,\"low\":99,\"vol\":5}}}}";
} // namespace

class TestRefresh : public QObject {
    Q_OBJECT
private slots:
    void defaultAddress()
    {
        // The host is a build setting.
        QCOMPARE(Quotes::QuoteFetcher::defaultUrl().toString(),
                 QStringLiteral("http://" TIKVORA_QUOTE_HOST "/bitcoin/bitcurrent"));
    }

    void quoteAddressFromOptionOrEnvironment_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QString>("environment");
        QTest::addColumn<QString>("url");
        QTest::addColumn<QString>("error");
        const QString built = QStringLiteral("http://" TIKVORA_QUOTE_HOST "/bitcoin/bitcurrent");
        const QString other = QStringLiteral("http://127.0.0.1:8788/bitcoin/bitcurrent");
        QTest::newRow("neither") << QStringList() << QString() << built << QString();
        QTest::newRow("the variable") << QStringList() << other << other << QString();
        QTest::newRow("the option over the variable")
            << QStringList {"--quote-url", "https://[::1]:9000/q"} << other << "https://[::1]:9000/q" << QString();
        QTest::newRow("the option, joined") << QStringList {"--quote-url=" + other} << QString() << other << QString();
        QTest::newRow("no scheme") << QStringList {"--quote-url", "127.0.0.1:8788/bitcoin/bitcurrent"} << QString()
                                   << QString() << "--quote-url: \"127.0.0.1:8788/bitcoin/bitcurrent\" is no http";
        QTest::newRow("another scheme") << QStringList() << "ftp://127.0.0.1/q" << QString()
                                        << "TIKVORA_QUOTE_URL: \"ftp://127.0.0.1/q\" is no";
        QTest::newRow("no host") << QStringList {"--quote-url", "http:///bitcoin"} << QString() << QString()
                                 << "is no http:// or https:// address";
        QTest::newRow("port beyond 65535") << QStringList {"--quote-url", "http://127.0.0.1:87870/x"} << QString()
                                           << QString() << "is no http:// or https:// address";
    }
    void quoteAddressFromOptionOrEnvironment()
    {
        QFETCH(QStringList, arguments);
        QFETCH(QString, environment);
        QFETCH(QString, url);
        QFETCH(QString, error);
        const StartOptions options = readStartOptions(QStringList {"tikvora"} + arguments, environment);
        if (error.isEmpty()) {
            QCOMPARE(options.error, QString());
            QCOMPARE(options.quoteUrl.toString(), url);
        } else {
            QVERIFY2(options.error.contains(error), qPrintable(options.error));
        }
    }

    // The real program: a malformed address ends it at once with the reason,
    // and --help tells both ways of giving one.
    void programRefusesAMalformedAddress()
    {
        QProcess program;
        program.start(QStringLiteral(TIKVORA_PATH), {"--quote-url", "localhost:8787"});
        QVERIFY(program.waitForFinished(20000));
        QCOMPARE(program.exitStatus(), QProcess::NormalExit);
        QCOMPARE(program.exitCode(), 2);
        // (The toolkit may warn before it, about the machine.)
        const QString error = QString::fromUtf8(program.readAllStandardError());
        QVERIFY2(error.endsWith(QStringLiteral("tikvora: --quote-url: \"localhost:8787\" is no http:// or https:// "
                                               "address of the quote document, such as "
                                               "http://127.0.0.1:8787/bitcoin/bitcurrent\n")),
                 qPrintable(error));

        program.start(QStringLiteral(TIKVORA_PATH), {"--help"});
        QVERIFY(program.waitForFinished(20000));
        QCOMPARE(program.exitCode(), 0);
        const QString help = QString::fromUtf8(program.readAllStandardOutput());
        QVERIFY2(help.contains("--quote-url <url>") && help.contains("TIKVORA_QUOTE_URL"), qPrintable(help));
    }

    void documentIsFetchedAndShown()
    {
        LoopbackServer server;
        server.answer(200, OneMarket);
        TestWindow w(server.url());
        w->RefreshQuotes();
        QCOMPARE(w->statusText(), QStringLiteral("状态：开始获取数据..."));
        QTRY_VERIFY(statusIsStamped(*w, AnalysisDone));
        QCOMPARE(w->cell(0, 1), QStringLiteral("Alpha"));
        QCOMPARE(server.requestLines().value(0), QByteArray("GET /bitcoin/bitcurrent HTTP/1.1"));
    }

    void failuresEndWithTheNetworkMessage_data()
    {
        QTest::addColumn<QByteArray>("raw");
        QTest::newRow("404 with a body") << httpReply(404, "<html>not found</html>", "text/html");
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
        w->fetcher()->setLimits({std::chrono::milliseconds(300), Quotes::QuoteFetcher::DefaultLimits.maxBytes});
        w->RefreshQuotes();
        QTRY_VERIFY_WITH_TIMEOUT(statusIsStamped(*w, NetworkFailure), 5000);
        server.answer(200, OneMarket);
        w->RefreshQuotes();
        QTRY_VERIFY(statusIsStamped(*w, AnalysisDone));
    }

    // A server that sends its answer a byte a second would keep an idle
    // timeout from ever firing: the deadline from the start ends the download,
    // the window stays usable meanwhile, and the next refresh downloads again.
    void drippingServerMeetsTheDeadline()
    {
        LoopbackServer server;
        server.drip(httpReply(200, OneMarket), 1000);
        TestWindow w(server.url());
        w->show();
        QVERIFY(QTest::qWaitForWindowExposed(w.form1.get()));
        w->fetcher()->setLimits({std::chrono::milliseconds(2500), Quotes::QuoteFetcher::DefaultLimits.maxBytes});
        w->RefreshQuotes();
        QTest::qWait(300);
        QCOMPARE(w->statusText(), QStringLiteral("状态：开始获取数据..."));
        QTest::mouseClick(w->MonitorChecks[0], Qt::LeftButton);
        QVERIFY(w->MonitorChecks[0]->isChecked());
        // Ended while the server still had most of its answer to drip (a byte a second).
        QTRY_VERIFY_WITH_TIMEOUT(statusIsStamped(*w, NetworkFailure), 20000);
        QCOMPARE(w->cell(0, 1), QString());

        server.answer(200, OneMarket);
        w->RefreshQuotes();
        QTRY_VERIFY(statusIsStamped(*w, AnalysisDone));
        QCOMPARE(w->cell(0, 1), QStringLiteral("Alpha"));
    }

    void oversizedBodyIsANetworkFailure()
    {
        LoopbackServer server;
        server.answer(200, QByteArray(5000, ' ') + OneMarket);
        TestWindow w(server.url());
        w->fetcher()->setLimits({Quotes::QuoteFetcher::DefaultLimits.deadline, 1000});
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
        QTest::qWait(200);
        QCOMPARE(server.requestCount(), 1);
        QVERIFY(w->fetcher()->busy());
    }
};

QTEST_MAIN(TestRefresh)
#include "tst_refresh.moc"
