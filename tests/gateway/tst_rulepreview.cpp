// A rule previewed over the stored history agrees with the rule book that
// watched the same prices live: the same onsets and ends at the same seconds,
// for each kind of rule, over a path with crossings, a wick, a dance on the
// line and a gap. Minutes older than the last hour are judged by their high
// and low; a range with no history is said to have none.
#include "gateway/api/previewapi.h"
#include "gateway/history/markethistory.h"
#include "gateway/preview/rulepreview.h"
#include "gateway/watch/rulebook.h"
#include "gateway/watch/rulesfile.h"
#include "gateway/market/documentwriter.h"
#include "support/demoservice.h"
#include "support/testclock.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QSemaphore>
#include <QTemporaryDir>

#include <QtTest>

using namespace Gateway;

namespace {
constexpr double Rate = 7.2;
constexpr qint64 StaleAfterMs = 120 * 1000; // the service's --stale by default
constexpr qint64 Start = 1'797'000'000'000; // a whole minute, ms since 1970

// The path, second by second for half an hour: Kraken's last price (nothing
// while it is silent) and Bitstamp's; each book a dollar either side.
std::optional<double> kraken(int t)
{
    if (t >= 1200 && t < 1400)
        return std::nullopt; // silent: stale after two minutes
    if (t >= 100 && t < 400)
        return 73200; // over the bound for five minutes
    if (t == 600)
        return 73300; // a wick of a second
    if (t >= 800 && t < 1000)
        return (t / 5) % 2 ? 73110 : 73090; // dancing on the line
    if (t >= 1500 && t < 1700)
        return 73000 + (t - 1500); // a climb of 200 dollars
    return 73000;
}
double bitstamp(int t)
{
    return t >= 1750 && t < 1790 ? 72850 : 73000;
}

struct Heard {
    QString kind;
    qint64 second;
    bool operator==(const Heard &o) const { return kind == o.kind && second == o.second; }
};
QString kindOf(Push::AlertEvent k)
{
    return k == Push::AlertEvent::Onset ? "onset" : k == Push::AlertEvent::End ? "end" : "reminder";
}
char *toString(const std::vector<Heard> &heard)
{
    QStringList out;
    for (const Heard &h : heard)
        out << QStringLiteral("%1@%2").arg(h.kind).arg(h.second);
    return qstrdup(qPrintable(out.join(' ')));
}

MarketPrice priceOf(double dollars)
{
    return {true,
            dollars,
            yuanShown(dollars, Rate),
            std::nullopt,
            double(*yuanShown(dollars - 1, Rate)),
            double(*yuanShown(dollars + 1, Rate))};
}

// A month (or `days`) of the demo's five markets, a minute a row as the
// service writes them, in a history file of `dir`, up to `now`.
bool writeHistory(const QTemporaryDir &dir, qint64 now, int days = 30)
{
    HistoryStore store({dir.filePath("history-demo.sqlite")});
    std::vector<MarketCandle> minutes;
    for (qint64 m = now - days * 24ll * 3600 * 1000; m < now; m += 60000)
        for (const char *market : {"Binance", "Kraken", "Coinbase", "Bitstamp", "Yuanex"}) {
            const double wave = 73000 + 400 * std::sin(double(m / 60000) / 90);
            minutes.push_back({market, {m, wave, wave + 50, wave - 50, wave, Rate, wave - 1, wave + 1}});
        }
    return store.write(minutes, now);
}

// A figure of this process's /proc/self/status, in kB ("VmRSS", "VmHWM").
qint64 statusKb(const QByteArray &field)
{
    QFile status("/proc/self/status");
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : status.readAll().split('\n'))
        if (line.startsWith(field + ':'))
            return line.mid(field.size() + 1).trimmed().split(' ').front().toLongLong();
    return -1;
}

// From now on VmHWM is the peak from here (what earlier tests held aside).
void resetPeak()
{
    QFile clear("/proc/self/clear_refs");
    if (clear.open(QIODevice::WriteOnly))
        clear.write("5");
}

// POST /rules/preview of `body`, with the owner's key when given.
QNetworkReply *askPreview(QNetworkAccessManager &network, quint16 port, const QByteArray &body,
                          const QByteArray &key = QByteArray())
{
    QNetworkRequest request(QUrl(QStringLiteral("http://127.0.0.1:%1/rules/preview").arg(port)));
    request.setHeader(QNetworkRequest::ContentTypeHeader, "application/json");
    if (!key.isEmpty())
        request.setRawHeader("Authorization", "Bearer " + key);
    return network.post(request, body);
}

int statusOf(QNetworkReply *reply)
{
    return reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
}

// The rules that would send the most: a reminder every second for a month.
const QByteArray EverySecond = R"({"market": "Kraken", "above_usd": 1, "remind_every": "1s"})";
const QByteArray BookEverySecond
    = R"({"spread": ["Kraken", "Bitstamp"], "prices": "book", "above_yuan": -1000000, "remind_every": "1s"})";

RuleSet ruleSetOf(const QByteArray &toml)
{
    const auto read = readRules(toml);
    if (const RulesError *e = std::get_if<RulesError>(&read))
        qFatal("%s", qPrintable(e->text()));
    return std::get<RuleSet>(read);
}
} // namespace

class TestRulePreview : public QObject {
    Q_OBJECT
private slots:
    void agreesWithTheLiveBook_data()
    {
        QTest::addColumn<QByteArray>("rule");
        QTest::addColumn<int>("onsets"); // live: the path crosses each rule this often
        const QByteArray head = "[[rule]]\nname = \"r\"\n";
        const QByteArray spread = head + "spread = [\"Kraken\", \"Bitstamp\"]\n";
        // 527,000 yuan is 73,194 dollars: the five minutes over it fire; the wick and the climb are too short.
        QTest::newRow("bound") << head
                + "market = \"Kraken\"\nabove_yuan = 527000\nhold_for = \"10s\"\nclear_for = \"30s\"\n"
                               << 1;
        QTest::newRow("bound, held") << head + "market = \"Kraken\"\nabove_yuan = 527000\nhold_for = \"2m\"\n" << 1;
        // The five minutes, the wick, the dance and the climb (the dance as one: clear_for).
        QTest::newRow("spread in yuan") << spread + "above_yuan = 700\n" << 4;
        QTest::newRow("spread in percent") << spread + "above_percent = 0.2\nhold_for = \"5s\"\n" << 2;
        QTest::newRow("spread on the book") << spread + "prices = \"book\"\nabove_yuan = 700\n" << 4;
        // Net of a fee the dance is no spread to take.
        QTest::newRow("book, fees") << "[fees]\nKraken = 0.1\n" + spread + "prices = \"book\"\nabove_yuan = 700\n" << 3;
        QTest::newRow("move") << head + "market = \"Kraken\"\nmove_percent = 0.2\nwithin = \"5m\"\n" << 2;
        // Kraken's silence, once stale: an onset, a reminder, an end.
        QTest::newRow("quiet, reminded") << head + "market = \"Kraken\"\nquiet_for = \"30s\"\nremind_every = \"30s\"\n"
                                         << 1;
    }
    void agreesWithTheLiveBook()
    {
        QFETCH(QByteArray, rule);
        QFETCH(int, onsets);
        const RuleSet rules = ruleSetOf(rule);

        // Live: the book looks at each serve, and when its timer would have fired.
        RuleBook live(QStringLiteral("live"), [](const QString &) {});
        live.takeWritten({true, rule, std::nullopt}, rules);
        MarketHistory history;
        qint64 clock = 0;
        std::vector<Heard> heard;
        connect(&live, &RuleBook::notice, this, [&](const AlertNotice &n) {
            heard.push_back({kindOf(n.kind), (clock - Start) / 1000});
        });
        MarketPrices given;
        auto look = [&](qint64 ms) {
            for (std::optional<qint64> due = live.nextDueMs(clock); due && *due < ms; due = live.nextDueMs(clock)) {
                clock = *due;
                live.observe(given, *due);
            }
            clock = ms;
            live.observe(given, ms);
        };
        std::optional<int> lastKraken;
        for (int t = 0; t < 1800; ++t) {
            const qint64 ms = Start + t * 1000;
            if (kraken(t))
                lastKraken = t;
            const bool krakenFresh = lastKraken && t - *lastKraken <= 120;
            given["Kraken"] = krakenFresh ? priceOf(*kraken(*lastKraken)) : MarketPrice {};
            given["Bitstamp"] = priceOf(bitstamp(t));
            look(ms);
            std::vector<MarketHistory::Price> served {{"Bitstamp", bitstamp(t), bitstamp(t) - 1, bitstamp(t) + 1}};
            if (krakenFresh) {
                const double k = *kraken(*lastKraken);
                served.push_back({"Kraken", k, k - 1, k + 1});
            }
            history.record(ms, served, Rate);
        }
        look(Start + 1800 * 1000 - 1); // the time since the last serve, as the preview plays it

        const auto previewed = previewRule(rules, history, 3600 * 1000, StaleAfterMs,
                                           std::chrono::steady_clock::now() + std::chrono::seconds(10));
        QVERIFY(std::holds_alternative<RulePreview>(previewed));
        const RulePreview &p = std::get<RulePreview>(previewed);
        std::vector<Heard> replayed;
        for (const RulePreview::Event &e : p.events)
            replayed.push_back({kindOf(e.kind), (e.timeMs - Start) / 1000});
        QCOMPARE(replayed, heard);
        QCOMPARE(int(std::count_if(heard.begin(), heard.end(), [](const Heard &h) { return h.kind == "onset"; })),
                 onsets);
        QCOMPARE(p.onsets, onsets);
        QVERIFY(p.bySecond && !p.byMinute); // the last hour, second by second
        // Before the first record, and Kraken's silence once stale, cannot be judged.
        QCOMPARE(p.unknown.size(), size_t(2));
        QCOMPARE((p.unknown.back().fromMs - Start) / 1000, qint64(1320));
        QCOMPARE((p.unknown.back().toMs - Start) / 1000, qint64(1400));
    }

    // Minutes older than the last hour: a bound crossed inside a minute is
    // seen by its high, though its close is below.
    void aMinuteCrossesByItsHigh()
    {
        MarketHistory history;
        const qint64 now = Start + 2 * 3600 * 1000;
        QTemporaryDir dir;
        auto store = std::make_unique<HistoryStore>(HistoryStore::Settings {dir.filePath("h.sqlite")});
        std::vector<MarketCandle> minutes;
        for (qint64 m = Start; m < Start + 3600 * 1000; m += 60000) {
            const bool wick = m == Start + 30 * 60000;
            minutes.push_back({"Kraken", {m, 73000, wick ? 73300.0 : 73010.0, 72990, 73000, Rate, 72999, 73001}});
        }
        QVERIFY(store->write(minutes, now));
        history.keep(std::move(store));
        history.setMarkets({"Kraken"});
        history.record(now, {{"Kraken", 73000, 72999, 73001}}, Rate);
        const RuleSet rules = ruleSetOf("[[rule]]\nname = \"r\"\nmarket = \"Kraken\"\nabove_yuan = 527000\n");
        const auto previewed = previewRule(rules, history, 24ll * 3600 * 1000, StaleAfterMs,
                                           std::chrono::steady_clock::now() + std::chrono::seconds(10));
        QVERIFY(std::holds_alternative<RulePreview>(previewed));
        const RulePreview &p = std::get<RulePreview>(previewed);
        QCOMPARE(p.onsets, 1);
        QCOMPARE(p.events.front().timeMs, Start + 30 * 60000 + 40000); // the high, at 40 s into its minute
        QVERIFY(p.byMinute && p.bySecond);
        QCOMPARE(p.byMinute->toMs, now);
    }

    void aRangeWithoutHistoryIsSaid()
    {
        MarketHistory history;
        history.setMarkets({"Kraken"});
        const RuleSet rules = ruleSetOf("[[rule]]\nname = \"r\"\nmarket = \"Kraken\"\nabove_yuan = 527000\n");
        const auto none = previewRule(rules, history, 3600 * 1000, StaleAfterMs, std::chrono::steady_clock::now());
        QCOMPARE(std::get<QString>(none), QStringLiteral("no history of Kraken in this range: nothing to preview"));
        const RuleSet other = ruleSetOf("[[rule]]\nname = \"r\"\nmarket = \"Mtgox\"\nabove_yuan = 1\n");
        QCOMPARE(
            std::get<QString>(previewRule(other, history, 3600 * 1000, StaleAfterMs, std::chrono::steady_clock::now())),
            QStringLiteral("unknown market \"Mtgox\""));
    }

    // Through the whole service: the demo's markets walk for ten minutes,
    // a second a step, under a rule at their first spread; what the service
    // sent (its alert log) is what a preview of the last hour finds, at the
    // same seconds.
    void theServiceAndItsPreviewAgree()
    {
        TestClock clock(QDateTime(QDate(2026, 12, 15), QTime(10, 0, 0), Qt::UTC));
        QTemporaryDir dir;
        Options options;
        options.intervalSeconds = 3600; // the test steps the markets
        options.stateDir = dir.path();
        options.rulesFile = dir.filePath("rules.toml");
        options.notifications = false;
        DemoService demo(options);
        demo.start();
        // The line: the spread of Kraken over Coinbase at the start, which their walks cross again and again.
        const QJsonObject markets = QJsonDocument::fromJson(demo.service->document().body).object()["btc"].toObject();
        auto yuan = [&](const char *name) {
            const QJsonObject m = markets[name].toObject();
            return m["now"].toObject()["last"].toDouble() * m["usdcny"].toString().toDouble();
        };
        const QByteArray line = QByteArray::number(qint64(yuan("Kraken") - yuan("Coinbase")));
        const QByteArray rule = R"({"name": "r", "spread": ["Kraken", "Coinbase"], "above_yuan": )" + line
            + R"(, "hold_for": "3s", "clear_for": "5s"})";
        QFile file(options.rulesFile);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("[[rule]]\nname = \"r\"\nspread = [\"Kraken\", \"Coinbase\"]\nabove_yuan = " + line
                   + "\nhold_for = \"3s\"\nclear_for = \"5s\"\n");
        file.close();
        demo.service->readRulesAgain();
        for (int step = 0; step < 600; ++step) {
            clock.advance(1);
            demo.source->step();
        }
        QNetworkAccessManager network;
        const QString base = QStringLiteral("http://127.0.0.1:%1").arg(demo.port);
        QNetworkReply *alerts = network.get(QNetworkRequest(QUrl(base + "/alerts")));
        QNetworkRequest request(QUrl(base + "/rules/preview"));
        request.setHeader(QNetworkRequest::ContentTypeHeader, "application/json");
        QNetworkReply *previewed
            = network.post(request, "{\"rule\": " + rule + ", \"range\": \"1h\", \"others\": false}");
        QTRY_VERIFY(alerts->isFinished() && previewed->isFinished());
        QStringList sent, found;
        for (const QJsonValue &e : QJsonDocument::fromJson(alerts->readAll()).object()["log"].toArray()) {
            sent << "onset " + e["start"].toString().left(19);
            if (e["end"].isString())
                sent << "end " + e["end"].toString().left(19);
        }
        const QJsonObject answer = QJsonDocument::fromJson(previewed->readAll()).object();
        for (const QJsonValue &e : answer["events"].toArray())
            found << e["event"].toString() + " " + e["time"].toString().left(19);
        sent.sort();
        found.sort();
        QVERIFY2(sent.size() >= 4, qPrintable(sent.join(", "))); // the walk crossed the line more than once
        QCOMPARE(found, sent);
    }

    // Over HTTP: a month of five markets previewed on a thread of its own.
    // While it is under way (held there by the test) a second preview is
    // refused with 429, saying why, and the document is served; the first is answered with its counts and
    // how other hold_for values would have done. Another site's page is refused.
    void theWorkIsBoundedAndTheDocumentServed()
    {
        QTemporaryDir dir;
        const qint64 now = QDateTime::currentMSecsSinceEpoch() / 60000 * 60000;
        {
            HistoryStore store({dir.filePath("history-demo.sqlite")});
            std::vector<MarketCandle> month;
            for (qint64 m = now - 30ll * 24 * 3600 * 1000; m < now; m += 60000)
                for (const char *market : {"Binance", "Kraken", "Coinbase", "Bitstamp", "Yuanex"}) {
                    const double wave = 73000 + 400 * std::sin(double(m / 60000) / 90);
                    month.push_back({market, {m, wave, wave + 50, wave - 50, wave, Rate, wave - 1, wave + 1}});
                }
            QVERIFY(store.write(month, now));
        }
        Options options;
        options.intervalSeconds = 3600;
        options.stateDir = dir.path();
        options.rulesFile = dir.filePath("rules.toml");
        options.notifications = false;
        QSemaphore begun, letGo; // the gate below: outlives the service
        DemoService demo(options);
        demo.start();
        const QString base = QStringLiteral("http://127.0.0.1:%1").arg(demo.port);
        QNetworkAccessManager network;
        auto post = [&](const QByteArray &origin = QByteArray()) {
            QNetworkRequest request(QUrl(base + "/rules/preview"));
            request.setHeader(QNetworkRequest::ContentTypeHeader, "application/json");
            if (!origin.isEmpty())
                request.setRawHeader("Origin", origin);
            return network.post(request,
                                QByteArray(R"({"rule": {"name": "", "spread": ["Kraken", "Bitstamp"], "above_yuan": 1,)"
                                           R"( "hold_for": "2m"}, "range": "30d"})"));
        };
        // The first preview is held on its thread, under way, until the test lets it go (at the latest
        // as the test ends, before the service waits for it).
        demo.service->previews().setGate([&] {
            begun.release();
            letGo.acquire();
        });
        const auto lettingGo = qScopeGuard([&] { letGo.release(); });
        QNetworkReply *first = post();
        QTRY_VERIFY_WITH_TIMEOUT(begun.available() == 1, 20000);
        // Meanwhile: another preview refused, another site's page refused, and the document served.
        QNetworkReply *second = post();
        QNetworkReply *elsewhere = post("https://example.com");
        QNetworkReply *document = network.get(QNetworkRequest(QUrl(base + "/bitcoin/bitcurrent")));
        QTRY_VERIFY(second->isFinished() && elsewhere->isFinished() && document->isFinished());
        QCOMPARE(second->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), 429);
        QVERIFY(second->readAll().contains("another preview is under way"));
        QCOMPARE(elsewhere->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), 403);
        QCOMPARE(document->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), 200);
        QVERIFY(document->readAll().contains("\"btc\""));
        QVERIFY(!first->isFinished());
        letGo.release();
        QTRY_VERIFY_WITH_TIMEOUT(first->isFinished(), 20000);
        demo.service->previews().setGate({});
        QCOMPARE(first->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), 200);
        const QJsonObject answer = QJsonDocument::fromJson(first->readAll()).object();
        QVERIFY(answer.value("byMinute").isObject());
        QCOMPARE(answer.value("range").toString(), QStringLiteral("30d"));
        const QJsonArray others = answer.value("others").toArray();
        QCOMPARE(others.size(), 7);
        QCOMPARE(others.at(0).toObject().value("hold_for").toString(), QStringLiteral("0s"));
        // Refused at once when the rule is no rule.
        QNetworkRequest request(QUrl(base + "/rules/preview"));
        request.setHeader(QNetworkRequest::ContentTypeHeader, "application/json");
        QNetworkReply *wrong = network.post(request, QByteArray(R"({"rule": {"market": "Kraken"}, "range": "1h"})"));
        QTRY_VERIFY(wrong->isFinished());
        QCOMPARE(wrong->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), 400);
        QVERIFY(!QJsonDocument::fromJson(wrong->readAll()).object().value("error").toString().isEmpty());
    }

    // A rule that would remind every second for a month: every reminder is
    // counted, 200 are listed, and neither its tape nor the service grows
    // with the rest. The widest tapes are far within a preview's bound.
    void whatAPreviewKeepsIsBounded_data()
    {
        QTest::addColumn<QByteArray>("rule");
        QTest::addColumn<bool>("others");
        QTest::newRow("a reminder a second") << EverySecond << false;
        QTest::newRow("a spread on the book, reminded") << BookEverySecond << false;
        QTest::newRow("with the others") << EverySecond << true;
    }
    void whatAPreviewKeepsIsBounded()
    {
        QFETCH(QByteArray, rule);
        QFETCH(bool, others);
        QTemporaryDir dir;
        const qint64 now = QDateTime::currentMSecsSinceEpoch() / 60000 * 60000;
        QVERIFY(writeHistory(dir, now));
        Options options;
        options.intervalSeconds = 3600;
        options.stateDir = dir.path();
        options.rulesFile = dir.filePath("rules.toml");
        options.notifications = false;
        FrontLimits limits;
        limits.previewDeadline = std::chrono::minutes(10); // played to its end, however slow the build
        limits.laterWait = std::chrono::minutes(10);
        {
            DemoService demo(options, limits);
            demo.start();
            resetPeak();
            const qint64 rssBefore = statusKb("VmRSS");
            QNetworkAccessManager network;
            QNetworkReply *reply = askPreview(network, demo.port,
                                              R"({"rule": )" + rule + R"(, "range": "30d", "others": )"
                                                  + (others ? "true" : "false") + "}");
            QTRY_VERIFY_WITH_TIMEOUT(reply->isFinished(), 600000);
            const qint64 peak = statusKb("VmHWM");
            QCOMPARE(statusOf(reply), 200);
            const QByteArray body = reply->readAll();
            const QJsonObject answer = QJsonDocument::fromJson(body).object();
            // Firing all month, reminded every second: all counted, 200 listed.
            QCOMPARE(answer["onsets"].toInt(), 1);
            QVERIFY2(answer["eventCount"].toDouble() >= 30 * 86400 - 3 * 60,
                     qPrintable(QString::number(answer["eventCount"].toDouble())));
            QCOMPARE(answer["eventsListed"].toInt(), 200);
            QCOMPARE(answer["events"].toArray().size(), 200);
            // Those listed in words (the others are counted without theirs).
            for (const QJsonValue &event : answer["events"].toArray())
                QVERIFY(!event["text"].toString().isEmpty());
            QCOMPARE(answer["others"].toArray().size(), others ? 7 : 0);
            QVERIFY2(body.size() < 64 * 1024, qPrintable(QString::number(body.size())));
            // Kept while played: the tape and what is listed. The most the process ever held beyond what it
            // held before, by the kernel's count.
            qInfo("VmRSS before the preview %lld kB, VmHWM after %lld kB", rssBefore, peak);
            QVERIFY2(peak - rssBefore < 64 * 1024, qPrintable(QStringLiteral("%1 kB more").arg(peak - rssBefore)));
        } // the service gone, its history file free

        // The widest tapes a preview may read: a market's four looks a minute, and two markets' books.
        MarketHistory history;
        history.keep(std::make_unique<HistoryStore>(HistoryStore::Settings {dir.filePath("history-demo.sqlite")}));
        history.setMarkets({"Kraken", "Bitstamp"});
        history.record(now, {{"Kraken", 73000, 72999, 73001}, {"Bitstamp", 73000, 72999, 73001}}, Rate);
        for (const PreviewTape::Reading reading :
             {PreviewTape::Reading {false, true}, PreviewTape::Reading {true, false}}) {
            const auto tape = recordTape({"Kraken", "Bitstamp"}, history, 30ll * 86400 * 1000, reading, StaleAfterMs);
            QVERIFY(std::holds_alternative<PreviewTape>(tape));
            QVERIFY2(std::get<PreviewTape>(tape).bytes() < PreviewApi::TapeBytes,
                     qPrintable(QString::number(std::get<PreviewTape>(tape).bytes())));
        }
    }

    // The other hold_for and clear_for are counted as the rule with each
    // would be on its own, reminders and all.
    void theOthersAreCountedAsTheirOwnPreviews_data()
    {
        QTest::addColumn<QByteArray>("rule");
        QTest::newRow("bound, reminded") << QByteArray(
            R"({"market": "Kraken", "above_usd": 73300, "remind_every": "1m"})");
        QTest::newRow("spread, reminded")
            << QByteArray(R"({"spread": ["Kraken", "Bitstamp"], "above_yuan": -1, "remind_every": "30s"})");
        QTest::newRow("move, reminded") << QByteArray(
            R"({"market": "Kraken", "move_percent": 0.3, "within": "1h", "remind_every": "1m"})");
    }
    void theOthersAreCountedAsTheirOwnPreviews()
    {
        QFETCH(QByteArray, rule);
        QTemporaryDir dir;
        QVERIFY(writeHistory(dir, QDateTime::currentMSecsSinceEpoch() / 60000 * 60000, 2));
        Options options;
        options.intervalSeconds = 3600;
        options.stateDir = dir.path();
        options.rulesFile = dir.filePath("rules.toml");
        options.notifications = false;
        DemoService demo(options);
        demo.start();
        QNetworkAccessManager network;
        auto answerTo = [&](const QJsonObject &rule, bool others) {
            const QJsonObject body {{"rule", rule}, {"range", "24h"}, {"others", others}};
            QNetworkReply *reply = askPreview(network, demo.port, QJsonDocument(body).toJson());
            if (!QTest::qWaitFor([&] { return reply->isFinished(); }, 30000))
                return QJsonObject {{"status", -1}};
            QJsonObject answer = QJsonDocument::fromJson(reply->readAll()).object();
            answer.insert("status", statusOf(reply));
            return answer;
        };
        const QJsonObject asked = QJsonDocument::fromJson(rule).object();
        const QJsonObject answer = answerTo(asked, true);
        QCOMPARE(answer["status"].toInt(), 200);
        const QJsonArray others = answer["others"].toArray();
        QCOMPARE(others.size(), 7);
        int fired = 0;
        for (const QJsonValue &o : others) {
            const QString field = o["hold_for"].isString() ? "hold_for" : "clear_for";
            QJsonObject changed = asked;
            changed.insert(field, o[field]);
            const QJsonObject alone = answerTo(changed, false);
            QCOMPARE(alone["status"].toInt(), 200);
            QCOMPARE(o["onsets"].toInt(), alone["onsets"].toInt());
            QCOMPARE(o["firingSeconds"].toDouble(), alone["firingSeconds"].toDouble());
            fired += o["onsets"].toInt();
        }
        QVERIFY(fired > 0); // the rule fired in the day
    }

    // A preview whose deadline passed stops at its next look, wherever it
    // is (here: reminders after the tape's last time, a few looks in all),
    // and the service answers 503, saying why.
    void aPreviewPastItsDeadlineStops()
    {
        MarketHistory history;
        history.setMarkets({"Kraken"});
        for (int t = 0; t < 60; ++t)
            history.record(Start + t * 1000, {{"Kraken", 73000, 72999, 73001}}, Rate);
        const RuleSet rules = ruleSetOf("[[rule]]\nname = \"r\"\nmarket = \"Kraken\"\nabove_usd = 1\n"
                                        "remind_every = \"1s\"\n");
        const auto late = previewRule(rules, history, 3600 * 1000, StaleAfterMs,
                                      std::chrono::steady_clock::now() - std::chrono::seconds(1));
        QCOMPARE(std::get<QString>(late), QString::fromLatin1(PreviewTooLong));
        const auto inTime = previewRule(rules, history, 3600 * 1000, StaleAfterMs,
                                        std::chrono::steady_clock::now() + std::chrono::minutes(1));
        QVERIFY(std::holds_alternative<RulePreview>(inTime));

        QTemporaryDir dir;
        QVERIFY(writeHistory(dir, QDateTime::currentMSecsSinceEpoch() / 60000 * 60000, 2));
        Options options;
        options.intervalSeconds = 3600;
        options.stateDir = dir.path();
        options.rulesFile = dir.filePath("rules.toml");
        options.notifications = false;
        FrontLimits limits;
        limits.previewDeadline = std::chrono::milliseconds(0); // past as soon as it is asked
        DemoService demo(options, limits);
        demo.start();
        QNetworkAccessManager network;
        QNetworkReply *reply = askPreview(network, demo.port, R"({"rule": )" + EverySecond + R"(, "range": "24h"})");
        QTRY_VERIFY(reply->isFinished());
        QCOMPARE(statusOf(reply), 503);
        QCOMPARE(QJsonDocument::fromJson(reply->readAll()).object()["error"].toString(),
                 QString::fromLatin1(PreviewTooLong));
    }

    // A client without the key that keeps the previews busy leaves the
    // owner's page its own place: the owner is answered while that client's
    // preview is under way and its next refused with 429.
    void theOwnersPreviewIsAnsweredWhileAnotherKeepsAsking()
    {
        QTemporaryDir dir;
        QVERIFY(writeHistory(dir, QDateTime::currentMSecsSinceEpoch() / 60000 * 60000, 2));
        Options options;
        options.intervalSeconds = 3600;
        options.stateDir = dir.path();
        options.rulesFile = dir.filePath("rules.toml");
        options.notifications = false;
        auto key = std::get<OwnerKey>(OwnerKey::loadOrMake(dir.filePath("owner-key"), [](const QString &) {}));
        const QByteArray secret = key.text();
        QSemaphore begun, letGo; // the gate below: outlives the service
        QAtomicInt through;
        DemoService demo(options, {}, std::move(key));
        demo.start();
        // The first preview is held on its thread, under way, until the test lets it go; the others pass.
        demo.service->previews().setGate([&] {
            if (through.fetchAndAddOrdered(1) == 0) {
                begun.release();
                letGo.acquire();
            }
        });
        const auto lettingGo = qScopeGuard([&] { letGo.release(); });
        QNetworkAccessManager network;
        const QByteArray rule = R"({"rule": )" + EverySecond + R"(, "range": "24h"})";
        QNetworkReply *busy = askPreview(network, demo.port, rule);
        QTRY_VERIFY_WITH_TIMEOUT(begun.available() == 1, 20000);
        QNetworkReply *owners = askPreview(network, demo.port, rule, secret);
        QNetworkReply *wrongKey = askPreview(network, demo.port, rule, "not-the-key");
        QNetworkReply *again = askPreview(network, demo.port, rule);
        QTRY_VERIFY_WITH_TIMEOUT(owners->isFinished() && wrongKey->isFinished() && again->isFinished(), 20000);
        QCOMPARE(statusOf(owners), 200);
        QVERIFY(QJsonDocument::fromJson(owners->readAll()).object()["eventCount"].toDouble() > 0);
        QCOMPARE(statusOf(wrongKey), 429); // a wrong key is no key
        QCOMPARE(statusOf(again), 429);
        QVERIFY(!busy->isFinished()); // the other's was under way all along
        letGo.release();
        QTRY_VERIFY_WITH_TIMEOUT(busy->isFinished(), 20000);
        demo.service->previews().setGate({});
        QCOMPARE(statusOf(busy), 200);
    }
};

QTEST_MAIN(TestRulePreview)
#include "tst_rulepreview.moc"
