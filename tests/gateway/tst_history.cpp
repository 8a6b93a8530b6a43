// The quote service's market history, driven through the service on a test
// clock and read as a client reads it, from /history and /status: a minute
// written once it is over, and what survives or is said when the process is
// killed, the file is damaged or another program's, the folder cannot be
// written, a second service takes the same file, the disk fills, or rows
// grow old; and that its reads, held in the middle, hold up neither the
// document nor each other, and are bounded.
#include "gateway/api/historyroutes.h"
#include "gateway/history/historystore.h"
#include "gateway/history/markethistory.h"
#include "gateway/sources/livesource.h"
#include "support/stderrcapture.h"
#include "support/demoservice.h"
#include "support/loopbackserver.h"
#include "support/testclock.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QProcess>
#include <QScopeGuard>
#include <QSemaphore>
#include <QTemporaryDir>
#include <QtTest>
#include <csignal>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace Gateway;

namespace {
constexpr qint64 Minute = 60;
const QDateTime Start(QDate(2026, 12, 15), QTime(10, 0, 30), Qt::UTC);

QNetworkRequest requestOf(quint16 port, const QString &path)
{
    return QNetworkRequest(QUrl(QStringLiteral("http://127.0.0.1:%1%2").arg(port).arg(path)));
}

QJsonObject getJson(quint16 port, const QString &path, int *status = nullptr, const QByteArray &key = {})
{
    QNetworkAccessManager network;
    QNetworkRequest request = requestOf(port, path);
    if (!key.isEmpty())
        request.setRawHeader("Authorization", "Bearer " + key);
    QNetworkReply *reply = network.get(request);
    QSignalSpy done(reply, &QNetworkReply::finished);
    done.wait(5000);
    if (status)
        *status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    const QJsonObject o = QJsonDocument::fromJson(reply->readAll()).object();
    delete reply;
    return o;
}

// A request under way on a connection of its own (a client's pool would queue the ones past its sixth).
struct Asked {
    std::unique_ptr<QNetworkAccessManager> network = std::make_unique<QNetworkAccessManager>();
    QNetworkReply *reply;
    Asked(quint16 port, const QString &path) : reply(network->get(requestOf(port, path))) { }
    int status() const { return reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(); }
};

// Holds the first `count` reads of a store in the middle, their transaction
// open, until let go (the service ends only once they are).
struct HeldReads {
    const int count;
    std::atomic<int> reads {0};
    QSemaphore entered; // one for each read held
    QSemaphore gate;
    bool gone = false;
    explicit HeldReads(int count) : count(count) { }
    void hold(HistoryStore &store)
    {
        store.whileReading = [this] {
            if (reads.fetch_add(1) < count) {
                entered.release();
                gate.acquire();
            }
        };
    }
    void letGo()
    {
        if (!gone)
            gate.release(count);
        gone = true;
    }
};

Options historyOptions(const QString &stateDir, int maxPages)
{
    Options options;
    options.intervalSeconds = 3600; // the test steps the markets itself
    options.stateDir = stateDir;
    options.historyMaxPages = maxPages;
    options.rulesFile = stateDir + QStringLiteral("/rules.toml");
    options.notifications = false;
    return options;
}

// The demo service on a test clock, its state in a folder of the test's, started.
struct HistoryService {
    TestClock &clock;
    QString stateDir;
    DemoService demo;
    DemoSource *source;
    quint16 port;

    HistoryService(TestClock &clock, const QString &stateDir, int maxPages = 0,
                   std::optional<OwnerKey> key = std::nullopt)
        : clock(clock), stateDir(stateDir), demo(historyOptions(stateDir, maxPages), {}, std::move(key)),
          source(demo.source), port(demo.port)
    {
        demo.start();
    }
    // The markets move `times` times, `seconds` apart.
    void run(int times, qint64 seconds = 10)
    {
        for (int i = 0; i < times; ++i) {
            clock.advance(seconds);
            source->step();
        }
    }
    QJsonObject history() const { return getJson(port, "/status").value("history").toObject(); }
    QJsonObject chart(const QString &market, const QString &range, int *status = nullptr) const
    {
        return getJson(port, QStringLiteral("/history?market=%1&range=%2").arg(market, range), status);
    }
    int documentStatus() const
    {
        int status = 0;
        getJson(port, "/bitcoin/bitcurrent", &status);
        return status;
    }
    QString file() const { return stateDir + QStringLiteral("/history-demo.sqlite"); }
    HistoryStore &store() const { return *demo.service->history().store(); }
};

int closes(const QJsonObject &chart)
{
    int n = 0;
    for (const QJsonValue &v : chart.value("close").toArray())
        n += v.isDouble() ? 1 : 0;
    return n;
}
} // namespace

class TestHistory : public QObject {
    Q_OBJECT
private slots:
    // Nothing is written while a minute goes on, however often the markets
    // move; once it is over, one transaction writes it. A restart keeps it.
    void aMinuteIsWrittenWhenItIsOverAndKept()
    {
        TestClock clock(Start);
        QTemporaryDir dir;
        {
            HistoryService s(clock, dir.path());
            s.run(2); // 10:00:40, 10:00:50
            QCOMPARE(s.history().value("rows").toInt(), 0);
            QCOMPARE(s.history().value("recording").toBool(), true);
            QCOMPARE(closes(s.chart("Kraken", "1h")), 3); // the start and two steps, a second each
            s.run(1); // 10:01:00: the first minute is over
            QCOMPARE(s.history().value("rows").toInt(), 5);
            QCOMPARE(s.history().value("oldest").toString(), QStringLiteral("2026-12-15T10:00:00Z"));
            QVERIFY(!s.history().value("lastWrite").toString().isEmpty());
            s.run(5, 1); // five more moves in the same minute: no write
            QCOMPARE(s.history().value("rows").toInt(), 5);
            const QJsonObject day = s.chart("Kraken", "24h");
            QCOMPARE(day.value("step").toInt(), 60);
            QCOMPARE(closes(day), 2); // the minute written and the one under way
        }
        clock.advance(5 * Minute);
        HistoryService again(clock, dir.path());
        QCOMPARE(again.history().value("rows").toInt(), 10); // both minutes, written at the stop
        QCOMPARE(closes(again.chart("Kraken", "24h")), 3);
        QVERIFY(!QFile::exists(dir.filePath("history.sqlite"))); // simulated markets are kept apart
    }

    // A file kept before minutes had a book opens: its minutes are served as
    // they were, without a bid and ask, and the new ones have them. A service
    // started again on it adds nothing twice.
    void aFileKeptBeforeBooksOpens()
    {
        TestClock clock(Start);
        QTemporaryDir dir;
        const QString file = dir.filePath("history-demo.sqlite");
        const qint64 before = Start.toMSecsSinceEpoch() / 60000 * 60000 - 10 * 60000;
        {
            // The layout the service wrote until then, and one of its minutes.
            sqlite3 *db = nullptr;
            QCOMPARE(sqlite3_open(QFile::encodeName(file).constData(), &db), SQLITE_OK);
            const QByteArray old
                = "PRAGMA journal_mode=WAL; PRAGMA application_id=1414089558; PRAGMA user_version=1;"
                  "CREATE TABLE candles (market TEXT NOT NULL, minute INTEGER NOT NULL, open REAL NOT NULL,"
                  " high REAL NOT NULL, low REAL NOT NULL, close REAL NOT NULL, rate REAL NOT NULL,"
                  " PRIMARY KEY (market, minute)) WITHOUT ROWID;"
                  "CREATE INDEX candles_by_minute ON candles (minute);"
                  "INSERT INTO candles VALUES ('Kraken', "
                + QByteArray::number(before) + ", 73000, 73100, 72900, 73050, 7.1932);";
            QCOMPARE(sqlite3_exec(db, old.constData(), nullptr, nullptr, nullptr), SQLITE_OK);
            sqlite3_close(db);
        }
        for (int start = 0; start < 2; ++start) {
            HistoryService s(clock, dir.path());
            QCOMPARE(s.history().value("lastError").toString(), QString());
            s.run(6); // the minute under way is over
            const QJsonObject day = s.chart("Kraken", "24h");
            const QJsonArray close = day.value("close").toArray(), bid = day.value("bid").toArray(),
                             askYuan = day.value("askYuan").toArray();
            QCOMPARE(close.at(0).toDouble(), 73050.0); // the old minute
            QVERIFY(bid.at(0).isNull());
            QVERIFY(askYuan.at(0).isNull());
            QVERIFY(close.last().isDouble()); // a new one, with its book
            QCOMPARE(bid.last().toDouble(), close.last().toDouble() - 2.5);
            QVERIFY(askYuan.last().toDouble() > close.last().toDouble() * 7);
            clock.advance(Minute);
        }
        QVERIFY(QDir(dir.path()).entryList({"*.aside-*"}).isEmpty()); // never moved aside as another's
    }

    // Killed in the middle of writing: every minute it had committed is there.
    void aKilledServiceLosesNoCommittedMinute()
    {
        TestClock clock(Start.addDays(1));
        QTemporaryDir dir;
        const QString file = dir.filePath("history-demo.sqlite");
        const qint64 first = Start.toMSecsSinceEpoch() - Start.toMSecsSinceEpoch() % 60000;
        QProcess writer;
        writer.start(QStringLiteral(TIKVORA_HISTORYWRITER_PATH), {file, QString::number(first)});
        QVERIFY(writer.waitForStarted());
        QByteArray said;
        QTRY_VERIFY((said += writer.readAllStandardOutput()).count('\n') >= 20); // well into its writing
        ::kill(pid_t(writer.processId()), SIGKILL);
        writer.waitForFinished(3000);
        const QList<QByteArray> committed = (said + writer.readAllStandardOutput()).split('\n');
        qint64 last = 0;
        for (const QByteArray &line : committed)
            if (!line.isEmpty())
                last = line.toLongLong();
        QVERIFY(last > first);
        const int minutes = int((last - first) / 60000) + 1;

        HistoryService s(clock, dir.path());
        QVERIFY2(s.history().value("lastError").toString().isEmpty(),
                 qPrintable(s.history().value("lastError").toString()));
        QVERIFY(s.history().value("rows").toInt() >= 5 * minutes);
        // The minutes of the last day, as the chart asks for them: each committed minute is there.
        const QJsonArray times = s.chart("Kraken", "24h").value("time").toArray();
        QVERIFY(times.size() >= std::min(minutes, 1440 - 1));
        QVERIFY(times.contains(double(last)) || last < clock.wall().toMSecsSinceEpoch() - 24 * 3600 * 1000);
    }

    // What goes wrong with the file or its folder: said once on standard
    // error and shown in /status, and the quotes are served all the same.
    void faultsAreSaidAndQuotesServed_data()
    {
        QTest::addColumn<QString>("fault");
        QTest::addColumn<QString>("said");
        QTest::addColumn<bool>("recording"); // history goes on (in a new file)
        QTest::newRow("damaged file") << "damaged"
                                      << "was not a history of tikvora-quoted, or was damaged" << true;
        QTest::newRow("another program's database") << "foreign"
                                                    << "was not a history of tikvora-quoted, or was damaged" << true;
        QTest::newRow("a folder that cannot be made") << "no folder"
                                                      << "cannot create the folder" << false;
        QTest::newRow("a read-only folder") << "read-only"
                                            << "no history is kept" << false;
        QTest::newRow("a second service on the file")
            << "second"
            << "another tikvora-quoted keeps its history in this file: this one keeps none" << false;
    }
    void faultsAreSaidAndQuotesServed()
    {
        QFETCH(QString, fault);
        QFETCH(QString, said);
        QFETCH(bool, recording);
        TestClock clock(Start);
        QTemporaryDir dir;
        QString stateDir = dir.path();
        const QString file = dir.filePath("history-demo.sqlite");
        std::unique_ptr<HistoryService> first;
        if (fault == "damaged") {
            QFile f(file);
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write(QByteArray("SQLite format 3\0", 16) + QByteArray(4000, '\x5a'));
        } else if (fault == "foreign") {
            sqlite3 *db = nullptr;
            sqlite3_open(QFile::encodeName(file).constData(), &db);
            sqlite3_exec(db, "CREATE TABLE addresses (name TEXT, street TEXT)", nullptr, nullptr, nullptr);
            sqlite3_close(db);
        } else if (fault == "no folder") {
            QFile blocker(dir.filePath("blocker"));
            QVERIFY(blocker.open(QIODevice::WriteOnly));
            stateDir = blocker.fileName() + "/tikvora"; // a folder under a file: never
        } else if (fault == "read-only") {
            if (::geteuid() == 0)
                QSKIP("root writes into a read-only folder all the same");
            QVERIFY(::chmod(QFile::encodeName(dir.path()).constData(), 0500) == 0);
        } else if (fault == "second") {
            first = std::make_unique<HistoryService>(clock, stateDir);
        }

        StderrCapture stderrOf;
        HistoryService s(clock, stateDir);
        s.run(7); // past a minute
        const QJsonObject history = s.history();
        QVERIFY2(history.value("lastError").toString().contains(said),
                 qPrintable(history.value("lastError").toString()));
        QCOMPARE(history.value("recording").toBool(), recording);
        QCOMPARE(s.documentStatus(), 200);
        QCOMPARE(stderrOf.text().count(said), 1);
        if (recording) {
            QCOMPARE(history.value("rows").toInt(), 5);
            QCOMPARE(QDir(dir.path()).entryList({"history-demo.sqlite.aside-*"}).size(), 1);
        }
        if (first) // the first service goes on keeping its history
            QVERIFY(first->history().value("lastError").toString().isEmpty());
        ::chmod(QFile::encodeName(dir.path()).constData(), 0700);
    }

    // A full disk: the minutes wait in memory (the charts still have them)
    // and the status says why; the quotes are served.
    void aFullDiskKeepsTheMinutesWaiting()
    {
        TestClock clock(Start);
        QTemporaryDir dir;
        StderrCapture stderrOf;
        HistoryService s(clock, dir.path(), 6); // a file of six pages can hold a few minutes only
        s.run(6 * 60); // an hour
        const QJsonObject history = s.history();
        QVERIFY2(history.value("lastError").toString().contains("full"),
                 qPrintable(history.value("lastError").toString()));
        QVERIFY(history.value("minutesWaiting").toInt() > 0);
        QCOMPARE(closes(s.chart("Kraken", "24h")), 61);
        QCOMPARE(s.documentStatus(), 200);
        QCOMPARE(stderrOf.text().count("database or disk is full"), 1);
    }

    // Rows older than 90 days go at the next write.
    void oldRowsArePruned()
    {
        TestClock clock(Start);
        QTemporaryDir dir;
        HistoryService s(clock, dir.path());
        s.run(6);
        QCOMPARE(s.history().value("rows").toInt(), 5);
        clock.advance(91 * 24 * 3600);
        s.run(7);
        const QJsonObject history = s.history();
        QCOMPARE(history.value("rows").toInt(), 5);
        QCOMPARE(history.value("oldest").toString(),
                 clock.wall().addSecs(-70).toString(QStringLiteral("yyyy-MM-ddTHH:mm:00Z")));
    }

    // The ranges a chart asks for, at a resolution that keeps an answer to a
    // few thousand points; an unknown market or range is refused, saying why.
    void rangesAndRefusals_data()
    {
        QTest::addColumn<QString>("query");
        QTest::addColumn<int>("status");
        QTest::addColumn<int>("step");
        QTest::addColumn<QString>("error");
        QTest::newRow("1 hour") << "market=Kraken&range=1h" << 200 << 1 << QString();
        QTest::newRow("24 hours") << "market=Kraken&range=24h" << 200 << 60 << QString();
        QTest::newRow("7 days") << "market=Kraken&range=7d" << 200 << 300 << QString();
        QTest::newRow("30 days") << "market=Kraken&range=30d" << 200 << 900 << QString();
        QTest::newRow("unknown market") << "market=Mtgox&range=1h" << 400 << 0 << "unknown market \"Mtgox\"";
        QTest::newRow("no market") << "range=1h" << 400 << 0 << "unknown market \"\"";
        QTest::newRow("unknown range") << "market=Kraken&range=1y" << 400 << 0
                                       << "unknown range \"1y\": 1h, 24h, 7d or 30d";
    }
    void rangesAndRefusals()
    {
        QFETCH(QString, query);
        QFETCH(int, status);
        QFETCH(int, step);
        QFETCH(QString, error);
        TestClock clock(Start);
        QTemporaryDir dir;
        // Thirty days of minutes for five markets, as a month of the service writes them.
        {
            HistoryStore store({dir.filePath("history-demo.sqlite")});
            std::vector<MarketCandle> month;
            const qint64 now = Start.toMSecsSinceEpoch() - Start.toMSecsSinceEpoch() % 60000;
            for (qint64 m = now - 30ll * 24 * 3600 * 1000; m < now; m += 60000)
                for (const char *market : {"Binance", "Kraken", "Coinbase", "Bitstamp", "Yuanex"})
                    month.push_back(
                        {QString::fromLatin1(market), {m, 73000, 73100, 72900, 73050, 7.1932, 73049.5, 73050.5}});
            QVERIFY(store.write(month, now));
        }
        HistoryService s(clock, dir.path());
        int answered = 0;
        const QJsonObject chart = getJson(s.port, "/history?" + query, &answered);
        QCOMPARE(answered, status);
        if (status != 200) {
            QCOMPARE(chart.value("error").toString(), error);
            return;
        }
        QCOMPARE(chart.value("step").toInt(), step);
        const int points = chart.value("time").toArray().size();
        QVERIFY2(points > 0 && points <= 3700, qPrintable(QString::number(points)));
        for (const char *column : {"open", "high", "low", "close", "rate", "bid", "ask", "bidYuan", "askYuan"})
            QCOMPARE(chart.value(column).toArray().size(), points);
    }

    // The file's path names the user's home: /status gives it to the owner alone.
    void theFilesPathIsTheOwners()
    {
        TestClock clock(Start);
        QTemporaryDir dir;
        const auto made = OwnerKey::loadOrMake(dir.filePath("owner-key"), [](const QString &) {});
        const OwnerKey key = std::get<OwnerKey>(made);
        HistoryService s(clock, dir.path(), 0, key);
        QVERIFY(s.history().value("recording").toBool());
        QVERIFY(!s.history().contains("path"));
        int status = 0;
        const QJsonObject owners = getJson(s.port, "/status", &status, key.text());
        QCOMPARE(status, 200);
        QCOMPARE(owners.value("history").toObject().value("path").toString(), s.file());
        QVERIFY(owners.value("history").toObject().value("recording").toBool());
    }

    // A read of the store held in the middle holds up nothing else: the
    // document, /status, the ranges and a preview are answered meanwhile,
    // and a second read runs beside it.
    void whileTheHistoryIsReadTheOthersAreServed()
    {
        TestClock clock(Start);
        QTemporaryDir dir;
        HeldReads held(2);
        HistoryService s(clock, dir.path());
        const auto atTheEnd = qScopeGuard([&] { held.letGo(); });
        s.run(7); // a minute written
        held.hold(s.store());
        Asked day(s.port, "/history?market=Kraken&range=24h");
        Asked hour(s.port, "/history?market=Bitstamp&range=1h");
        QTRY_COMPARE(held.entered.available(), 2); // both in the middle of a read at once

        QCOMPARE(s.documentStatus(), 200);
        QCOMPARE(s.history().value("rows").toInt(), 5);
        int ranges = 0;
        QCOMPARE(getJson(s.port, "/history/ranges", &ranges).value("ranges").toArray().size(), 4);
        QCOMPARE(ranges, 200);
        QNetworkAccessManager network;
        QNetworkRequest ask = requestOf(s.port, "/rules/preview");
        ask.setHeader(QNetworkRequest::ContentTypeHeader, "application/json");
        QNetworkReply *preview
            = network.post(ask, QByteArray(R"({"rule": {"market": "Kraken", "above_yuan": 1}, "range": "24h"})"));
        QTRY_VERIFY(preview->isFinished()); // its own read, beside the two held
        QCOMPARE(preview->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), 200);
        QVERIFY(!day.reply->isFinished() && !hour.reply->isFinished());

        held.letGo();
        QTRY_VERIFY(day.reply->isFinished() && hour.reply->isFinished());
        QCOMPARE(day.status(), 200);
        QCOMPARE(closes(QJsonDocument::fromJson(day.reply->readAll()).object()), 2);
        QCOMPARE(hour.status(), 200);
        QCOMPARE(closes(QJsonDocument::fromJson(hour.reply->readAll()).object()), 8);
    }

    // However many ask at once, a few reads run and a few more wait their
    // turn; the one past them is refused at once, and the others are answered.
    void readsPastTheBoundAreRefused()
    {
        TestClock clock(Start);
        QTemporaryDir dir;
        HeldReads held(HistoryApi::Readers);
        HistoryService s(clock, dir.path());
        const auto atTheEnd = qScopeGuard([&] { held.letGo(); });
        s.run(7);
        held.hold(s.store());
        std::vector<std::unique_ptr<Asked>> asked;
        for (int i = 0; i <= HistoryApi::MostAsked; ++i)
            asked.push_back(std::make_unique<Asked>(s.port, QStringLiteral("/history?market=Kraken&range=7d")));
        auto finished = [&] {
            return std::count_if(asked.begin(), asked.end(), [](const auto &a) { return a->reply->isFinished(); });
        };
        QTRY_VERIFY(finished() > 0);
        QCOMPARE(held.entered.available(), HistoryApi::Readers);
        QCOMPARE(finished(), 1); // the others wait: held, or behind the held
        const auto refused
            = std::find_if(asked.begin(), asked.end(), [](const auto &a) { return a->reply->isFinished(); });
        QCOMPARE((*refused)->status(), 429);
        QCOMPARE((*refused)->reply->rawHeader("Retry-After"), QByteArray("1"));
        QVERIFY((*refused)->reply->readAll().contains("too many history reads under way"));

        held.letGo();
        QTRY_COMPARE(finished(), qsizetype(asked.size()));
        const auto answered
            = std::count_if(asked.begin(), asked.end(), [](const auto &a) { return a->status() == 200; });
        QCOMPARE(answered, qsizetype(HistoryApi::MostAsked));
        // Once they are answered, the next is read.
        int status = 0;
        QCOMPARE(closes(s.chart("Kraken", "7d", &status)), 1); // five minutes a point
        QCOMPARE(status, 200);
    }

    // Only served, fresh prices are recorded: a market gone stale leaves a
    // gap in its chart, not a flat line of its last price.
    void aStaleMarketLeavesAGap()
    {
        TestClock clock(Start);
        QTemporaryDir dir;
        LoopbackServer exchange;
        exchange.answer(404, "{}");
        auto bitfinex = [](int last) {
            return httpReply(200, "[1,1,1,1,1,0.01," + QByteArray::number(last) + ",2638.4,73583,68643]");
        };
        exchange.answerPath("/v2/ticker/tBTCUSD", bitfinex(73350));
        Options options;
        options.exchanges = {"Bitfinex"};
        options.fallbackRate = 7.1932;
        options.fxUrl.clear();
        options.streams = false;
        options.stateDir = dir.path();
        options.baseUrls.insert("bitfinex", exchange.url(QString()).toString());
        options.rulesFile = dir.filePath("rules.toml");
        options.notifications = false;
        options.port = 0;
        auto source = std::make_unique<LiveSource>(liveSourceSettings(options));
        LiveSource &live = *source;
        Service service(std::move(source), options);
        const quint16 port = service.listen();
        service.start();
        auto poll = [&] {
            QSignalSpy changed(&live, &QuoteSource::changed);
            live.poller("Bitfinex")->pollNow();
            QVERIFY(changed.wait(5000));
        };
        poll();
        for (int i = 1; i <= 3; ++i) { // fresh for half a minute
            clock.advance(10);
            exchange.answerPath("/v2/ticker/tBTCUSD", bitfinex(73350 + i));
            poll();
        }
        clock.advance(200); // the same answer again and again: stale after 120 s
        poll();
        clock.advance(10);
        exchange.answerPath("/v2/ticker/tBTCUSD", bitfinex(73400)); // fresh again
        poll();
        const QJsonObject chart = getJson(port, "/history?market=Bitfinex&range=1h");
        const QJsonArray close = chart.value("close").toArray();
        QCOMPARE(close.size(), 6); // four fresh, a gap, one fresh
        QVERIFY(close.at(4).isNull());
        QCOMPARE(close.at(5).toDouble(), 73400.0);
        service.stop();
    }
};

QTEST_MAIN(TestHistory)
#include "tst_history.moc"
