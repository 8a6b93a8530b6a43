// The USD/CNY rate: from the reference source, kept for the next start,
// answers that cannot be right refused, and where it is kept failing in the
// ways a user meets, said and survived.
#include "support/liveservice.h"

#include <QtTest>
#include <sys/stat.h>

using namespace Gateway;

namespace {
const QByteArray ReferenceRate = "{\"amount\":1.0,\"base\":\"USD\",\"date\":\"2026-12-14\",\"rates\":{\"CNY\":7.2461}}";
} // namespace

class TestRateKeeper : public QObject {
    Q_OBJECT
private slots:
    // Where the rate is kept can fail in ways a user meets: the service
    // neither hangs nor hides it, and a rate is used all the same.
    void keptRateProblemsAreShown_data()
    {
        QTest::addColumn<QString>("problem");
        QTest::newRow("no folder can be made") << "unwritable";
        QTest::newRow("a FIFO at the state path") << "fifo";
        QTest::newRow("a kept rate two weeks old") << "old";
    }

    void keptRateProblemsAreShown()
    {
        QFETCH(QString, problem);
        const QString path = "/v1/latest?base=USD&symbols=CNY";
        LiveService live({"Kraken"});
        live.options.fxUrl = live.exchange.url(path).toString();
        live.exchange.answerPath(path.toUtf8(), httpReply(200, ReferenceRate));
        live.serveRecorded(exchanges()[1]);
        const QString file = live.state.filePath("usdcny.json");
        if (problem == "unwritable") {
            QFile blocker(live.state.filePath("blocker"));
            QVERIFY(blocker.open(QIODevice::WriteOnly));
            live.options.stateDir = blocker.fileName() + "/tikvora"; // a folder under a file: never
        } else if (problem == "fifo") {
            QCOMPARE(::mkfifo(QFile::encodeName(file).constData(), 0600), 0);
        } else {
            QFile kept(file);
            QVERIFY(kept.open(QIODevice::WriteOnly));
            kept.write("{\"rate\": 7.05, \"date\": \"2026-12-01\", \"saved\": \"2026-12-01T16:00:00Z\"}");
        }
        live.make(); // reads the kept rate without waiting on a FIFO
        live.poll("Kraken");
        if (problem == "old") {
            QVERIFY(live.document().contains("\"usdcny\":7.05,"));
            const QJsonObject rate = live.status().value("usdcny").toObject();
            QCOMPARE(rate.value("source").toString(), QStringLiteral("kept"));
            QCOMPARE(rate.value("ageDays").toInt(), 14);
            QCOMPARE(rate.value("old").toBool(), true);
            return;
        }
        QCOMPARE(live.source->rateKeeper().source(), QStringLiteral("--rate"));
        QSignalSpy updated(&live.source->rateKeeper(), &RateKeeper::updated);
        live.source->rateKeeper().pollNow();
        QVERIFY(updated.wait(5000));
        QVERIFY(live.document().contains("\"usdcny\":7.2461,"));
        const QJsonObject rate = live.status().value("usdcny").toObject();
        QCOMPARE(rate.value("source").toString(), QStringLiteral("reference"));
        QCOMPARE(rate.value("old").toBool(), false);
        const QString saveError = rate.value("lastSaveError").toString();
        QVERIFY2(saveError.contains(problem == "fifo" ? "not a regular file" : "cannot create the folder"),
                 qPrintable(saveError));
    }

    void rateComesFromTheReferenceSourceAndIsKept()
    {
        const QString path = "/v1/latest?base=USD&symbols=CNY";
        LiveService live({"Kraken"});
        live.options.fallbackRate.reset();
        live.options.fxUrl = live.exchange.url(path).toString();
        live.exchange.answerPath(path.toUtf8(), httpReply(500, "oops"));
        live.serveRecorded(exchanges()[1]);
        live.make();
        live.poll("Kraken");
        QCOMPARE(live.source->document().unavailable, QByteArray("no USD/CNY rate yet"));
        RateKeeper &keeper = live.source->rateKeeper();
        QSignalSpy rate(&keeper, &RateKeeper::updated);
        // A missing rate is asked for again soon, backing off.
        for (int wait : {10, 20, 40}) {
            keeper.pollNow();
            QVERIFY(rate.wait(5000));
            QCOMPARE(live.status().value("usdcny").toObject().value("nextPoll").toString(),
                     live.clock.wall().addSecs(wait).toString(Qt::ISODate));
        }
        live.exchange.answerPath(path.toUtf8(), httpReply(200, ReferenceRate));
        keeper.pollNow();
        QVERIFY(rate.wait(5000));
        QCOMPARE(*keeper.rate(), 7.2461);
        QVERIFY(live.document().contains("\"usdcny\":7.2461"));

        // Answers that cannot be right keep the last good rate.
        const QList<QPair<QByteArray, QString>> refused = {
            {httpReply(500, "oops"), "HTTP 500"},
            {httpReply(200, "{\"base\":\"EUR\",\"date\":\"2026-12-14\",\"rates\":{\"CNY\":7.8}}"),
             "the answer's base is \"EUR\""},
            {httpReply(200, "{\"base\":\"USD\",\"date\":\"2026-12-14\",\"rates\":{\"CNY\":0.138}}"),
             "implausible USD/CNY rate 0.138"},
            {httpReply(200, "{\"base\":\"USD\",\"rates\":{}}"), "no CNY rate"},
        };
        for (const auto &[answer, why] : refused) {
            live.exchange.answerPath(path.toUtf8(), answer);
            keeper.pollNow();
            QVERIFY(rate.wait(5000));
            QCOMPARE(*keeper.rate(), 7.2461);
            QVERIFY2(live.status().value("usdcny").toObject().value("lastError").toString().startsWith(why),
                     qPrintable(why));
        }

        // The next start uses the kept rate before it asks again.
        LiveSource again(liveSourceSettings(live.options));
        QCOMPARE(again.rateKeeper().rate(), std::optional<double>(7.2461));
        QCOMPARE(again.rateKeeper().source(), QStringLiteral("kept"));
        QVERIFY(QJsonDocument(again.status()).toJson().contains("2026-12-14"));
    }
};

QTEST_GUILESS_MAIN(TestRateKeeper)
#include "tst_ratekeeper.moc"
