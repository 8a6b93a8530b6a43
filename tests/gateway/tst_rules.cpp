// The rules the quote service watches: the rules file as people write it
// and as it changes on the disk, each rule's state as its condition holds
// and stops, and the book of rules over time and across a restart.
#include "gateway/api/alertsview.h"
#include "gateway/api/rulesjson.h"
#include "gateway/watch/rulebook.h"
#include "gateway/watch/rulesfile.h"
#include "gateway/watch/rulesfilefollower.h"
#include "gateway/watch/rulestate.h"
#include "support/testclock.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>
#include <cstdio>
#include <unistd.h>

using namespace Gateway;

namespace {
// The four kinds of rule, as the README shows them (written for the tests).
QByteArray fourKinds()
{
    // The path is relative, so the tests have to run from the directory that holds data/. From
    // elsewhere this reads no bytes, and the tests that count four rules fail.
    QFile file(QStringLiteral("data/rules/four-kinds.toml"));
    file.open(QIODevice::ReadOnly);
    return file.readAll();
}

// Empty when the rules read well, so one call serves both uses: as the message of a failed check,
// and as the text searched for an expected mistake. Rules that read well by accident then fail
// that search, as an empty string contains none of the expected words.
QString errorOf(const std::variant<RuleSet, RulesError> &read)
{
    const RulesError *e = std::get_if<RulesError>(&read);
    return e ? e->text() : QString();
}

// Returns void because QVERIFY leaves a failing function with a bare return. A failure here is
// recorded against the running test but ends this helper alone, and the caller goes on. The bytes
// are on the disk at return, as the QFile closes when it goes out of scope.
void writeFile(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(bytes);
}

// As an editor saves: a new file renamed over the old one.
void replaceFile(const QString &path, const QByteArray &bytes)
{
    // The new file lies beside the old one, so the rename stays within one file system and swaps
    // the name in one step: a reader finds the old rules or the new ones, not half of either.
    writeFile(path + ".new", bytes);
    // The C call replaces an existing target, where QFile::rename would refuse. It takes raw
    // bytes, hence encodeName on both paths.
    QVERIFY(::rename(QFile::encodeName(path + ".new").constData(), QFile::encodeName(path).constData()) == 0);
}

// The book of a rules file, following the file as the service does.
struct RuleWatcher {
    // Declared before the follower, so it is built first and destroyed last: the follower's signal
    // has a book to go to for as long as the follower lives.
    RuleBook book;
    RulesFileFollower file;
    RuleWatcher(const QString &path, std::function<void(const QString &)> warn)
        : book(path, std::move(warn)), file(path)
    {
        // The follower's one way to the book: what it reads, rules or a mistake, goes through
        // takeFile. Without this line reload() would read the file and the book would stay empty.
        QObject::connect(&file, &RulesFileFollower::read, &book, &RuleBook::takeFile);
    }
    // Works at once: the tests look at the rule count right after it, with no turn of the event
    // loop between. Changes the follower notices by itself do need the event loop.
    void reload() { file.readNow(); }
    // Hands the store over to the book. The restart test calls this before reload(), so that the
    // rules, once read, find what the run before had kept.
    void keep(std::unique_ptr<AlertStore> store) { book.keep(std::move(store)); }
    // The time comes from the caller, in milliseconds since boot, so a test decides how long a
    // condition has held.
    void observe(const MarketPrices &markets, qint64 nowMs) { book.observe(markets, nowMs); }
    int ruleCount() const { return book.ruleCount(); }
    const RulesError *fileError() const { return book.fileError(); }
};

// Goes through the JSON text and back, so the tests see what a client of the page would get and
// not the book's own values. Both clocks are read at the call: call it again after moving the
// clock or observing, as an object fetched earlier doesn't change.
QJsonObject alerts(const RuleWatcher &watcher)
{
    return QJsonDocument::fromJson(alertsJson(watcher.book, {}, Common::Clock::wallUtc(), Common::Clock::sinceBootMs()))
        .object();
}

// Six lines of TOML, which matters where a test adds to them and expects a line number. The limit
// is 500 yuan and clear_for ten seconds; the sums in the tests below rest on both. The push is the
// file's own, as it stands before the first [[rule]].
const QByteArray SpreadRule = "push = \"https://ntfy.sh/secret-topic\"\n[[rule]]\nname = \"A over B\"\n"
                              "spread = [\"A\", \"B\"]\nabove_yuan = 500\nclear_for = \"10s\"\n";

// B stays at 527500 yuan and A lies above it by the difference given: spreadOf(501) puts A at
// 528001, one yuan over SpreadRule's limit. The flag makes A alone stale; B is fresh in every
// case, so a spread that can't be told is A's doing.
MarketPrices spreadOf(qint64 difference, bool fresh = true)
{
    return {{"A", {fresh, 73400, 527500 + difference, std::nullopt, std::nullopt, std::nullopt}},
            {"B", {true, 73330, 527500, std::nullopt, std::nullopt, std::nullopt}}};
}

using Event = Push::AlertEvent;
using State = RuleState::State;
} // namespace

// Qt Test runs the private slots as tests. A slot whose name ends in _data fills the table for the
// slot of the same name without the ending, which then runs once for each row; they are paired by
// name, not by their place in the class. The tests share no members, so each can be run alone.
class TestRules : public QObject {
    Q_OBJECT
private slots:
    void theFourKindsRead()
    {
        const auto read = readRules(fourKinds());
        // Checked before std::get, which would throw on the other alternative. The message is then
        // the reader's own words for the mistake.
        QVERIFY2(std::holds_alternative<RuleSet>(read), qPrintable(errorOf(read)));
        const RuleSet &set = std::get<RuleSet>(read);
        // One address written as a plain string reads as a list of one.
        QCOMPARE(set.push, QStringList {"https://ntfy.sh/a-topic"});
        QCOMPARE(int(set.rules.size()), 4);
        const Rule &spread = set.rules[0];
        QCOMPARE(spread.kind, Rule::Kind::Spread);
        QCOMPARE(spread.markets, QStringList({"Kraken", "Coinbase"}));
        QCOMPARE(spread.aboveYuan, std::optional<double>(500));
        QCOMPARE(spread.clearFor, Milliseconds(60000)); // the default
        const Rule &bounds = set.rules[1];
        QCOMPARE(bounds.kind, Rule::Kind::Bounds);
        QCOMPARE(bounds.belowUsd, std::optional<double>(60000));
        // Durations are compared in milliseconds whatever unit the file used: 10000 is ten
        // seconds, and the 300000 and 1800000 below are five and thirty minutes.
        QCOMPARE(bounds.holdFor, Milliseconds(10000));
        const Rule &move = set.rules[2];
        QCOMPARE(move.kind, Rule::Kind::Move);
        QCOMPARE(move.within, Milliseconds(300000));
        QCOMPARE(move.direction, Rule::Direction::Down);
        QCOMPARE(move.remindEvery, std::optional<Milliseconds>(Milliseconds(1800000)));
        const Rule &quiet = set.rules[3];
        QCOMPARE(quiet.kind, Rule::Kind::Quiet);
        QCOMPARE(quiet.quietFor, Milliseconds(300000));
        // The rule's own push stands in its list alone; the file's address is not added to it.
        QCOMPARE(quiet.push, QStringList {"https://example.org/hook"});
        // Counted from the top of the data file, so a line added or taken away above the fourth
        // rule changes this number too.
        QCOMPARE(quiet.line, 23);
    }

    // Each row is a whole rules file and a piece of the message it must give. Rows leave out the
    // line or the rule's name where the rest already tells the mistake from others.
    void mistakesAreNamedWithTheirLine_data()
    {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<QString>("said");
        const QByteArray head = "[[rule]]\nname = \"r\"\nmarket = \"Kraken\"\n";
        QTest::newRow("not TOML") << QByteArray("[[rule]\nname = 1\n") << "line 1: ";
        // An unknown field is refused, not passed over: a misspelt limit that was ignored would
        // leave its owner believing the price was watched.
        QTest::newRow("a field misspelt") << head + "abov_yuan = 1\n"
                                          << "line 4: rule \"r\": unknown field \"abov_yuan\"";
        QTest::newRow("a text for a number") << head + "above_yuan = \"500\"\n"
                                             << "line 4: rule \"r\": above_yuan must be a number";
        // Something left out has no line of its own, so the mistake is placed at the rule's first
        // line, its [[rule]].
        QTest::newRow("no kind") << head << "line 1: rule \"r\": a market rule has bounds";
        QTest::newRow("two kinds") << head + "above_yuan = 1\nquiet_for = \"5m\"\n"
                                   << "rule \"r\": a market rule has bounds";
        QTest::newRow("a duration without unit") << head + "quiet_for = \"5\"\n"
                                                 << "line 4: rule \"r\": quiet_for must be a duration";
        QTest::newRow("a move without within") << head + "move_percent = 2\n"
                                               << "needs \"within\"";
        QTest::newRow("a spread of one market")
            << QByteArray("[[rule]]\nname = \"s\"\nspread = [\"A\"]\nabove_yuan = 1\n")
            << "line 3: rule \"s\": spread is two market names";
        QTest::newRow("market and spread") << head + "spread = [\"A\", \"B\"]\nabove_yuan = 1\n"
                                           << "not both";
        QTest::newRow("no name") << QByteArray("[[rule]]\nmarket = \"A\"\nabove_yuan = 1\n") << "a rule needs \"name\"";
        QTest::newRow("a name twice") << head + "above_yuan = 1\n" + head + "above_yuan = 2\n"
                                      << "line 5: a second rule named \"r\"";
        QTest::newRow("a push that is no web address") << head + "above_yuan = 1\npush = \"file:///etc/passwd\"\n"
                                                       << "line 5: rule \"r\": push is no http:// or https:// address";
        // At the top of the file a missing receiver is a mistake of the whole file, and no rules
        // are taken. The same name in a rule's own push lets the file read, as
        // aRulesPushToNoReceiverIsTheRulesMistake shows.
        QTest::newRow("the file's push to a receiver it lacks") << "push = \"phone\"\n" + head + "above_yuan = 1\n"
                                                                << "line 1: push names no receiver \"phone\"";
        // Whoever knows a topic's address can read it and write to it, so the message tells the
        // two forms allowed and leaves out what was written.
        QTest::newRow("an address without its scheme, not said back")
            << head + "above_yuan = 1\npush = \"ntfy.sh/my-secret-topic\"\n"
            << "line 5: rule \"r\": push is neither a receiver's name nor an http:// or https:// address";
        QTest::newRow("prices on a market rule") << head + "above_yuan = 1\nprices = \"book\"\n"
                                                 << "line 5: rule \"r\": prices is for spread rules";
        QTest::newRow("prices of no kind")
            << QByteArray("[[rule]]\nname = \"s\"\nspread = [\"A\", \"B\"]\nabove_yuan = 1\nprices = \"mid\"\n")
            << "line 5: rule \"s\": prices is \"last\" (the last trades) or \"book\" (best bid and ask)";
        // Two kinds with no bound among them. The row holds the message to its full list of kinds,
        // so a new kind of market rule has to be added here as well.
        QTest::newRow("a move and a wait, each kind named")
            << head + "move_percent = 2\nwithin = \"5m\"\nquiet_for = \"5m\"\n"
            << "line 1: rule \"r\": a market rule has bounds (above_yuan, below_yuan, above_usd, below_usd), "
               "move_percent or quiet_for: one kind of them";
        QTest::newRow("a direction of no kind")
            << head + "move_percent = 2\nwithin = \"5m\"\ndirection = \"sideways\"\n"
            << "line 6: rule \"r\": direction is \"up\", \"down\" or \"either\"";
        QTest::newRow("a receiver's field misspelt")
            << QByteArray("[receiver.phone]\nkind = \"ntfy\"\nurl = \"https://ntfy.sh/x\"\nsecrett = \"s\"\n")
            << "line 4: receiver \"phone\": unknown field \"secrett\"";
        // The fee is given as text with a percent sign, where a bare number is wanted. No rule is
        // named, since fees belong to the file.
        QTest::newRow("a fee that is no percent") << QByteArray("[fees]\nKraken = \"0.26%\"\n")
                                                  << "line 2: fees: Kraken is a fee in percent, from 0 to below 100";
        QTest::newRow("an unknown setting")
            << QByteArray("pushh = \"https://x.org/\"\n") << "line 1: unknown setting \"pushh\"";
        // One day past 365, so the row sits just over the limit.
        QTest::newRow("a duration over a year") << head + "quiet_for = \"366d\"\n"
                                                << "line 4: rule \"r\": quiet_for is longer than a year";
        QTest::newRow("a direction unknown") << head + "move_percent = 1\nwithin = \"1m\"\ndirection = \"sideways\"\n"
                                             << "line 6: rule \"r\": direction is";
        QTest::newRow("an escalation to no one") << head + "above_yuan = 1\nescalate_after = \"10m\"\n"
                                                 << "line 1: rule \"r\": escalate_after needs escalate_to";
        QTest::newRow("an escalation with no time") << head + "above_yuan = 1\nescalate_to = \"https://ntfy.sh/x\"\n"
                                                    << "rule \"r\": escalate_to and escalate_every need escalate_after";
        // Written above the first rule, so the message has a line and a field but no rule's name.
        QTest::newRow("the file's escalation of no time") << "escalate_after = \"soon\"\n" + head + "above_yuan = 1\n"
                                                          << "line 1: escalate_after must be a duration";
        QTest::newRow("a level Bark has not")
            << QByteArray("[receiver.bark]\nkind = \"bark\"\nurl = \"https://api.day.app/k\"\nlevel = \"loud\"\n")
            << "receiver \"bark\": level is critical, timeSensitive, active, passive";
        QTest::newRow("a level on another kind")
            << QByteArray("[receiver.phone]\nkind = \"ntfy\"\nurl = \"https://ntfy.sh/x\"\nlevel = \"critical\"\n")
            << "receiver \"phone\": only bark receivers take a level";
    }

    // An escalation at the top of the file is every rule's that sets none of
    // its own. One to a receiver the file lacks is the rule's mistake, as its
    // push's is: it is watched all the same.
    void theFilesEscalationIsEveryRulesThatSetsNone()
    {
        // Three cases in one file: rule a sets nothing and takes the file's escalation, rule b
        // sets all three fields, and rule c names a receiver that the file doesn't define.
        const auto read = readRules("escalate_after = \"10m\"\nescalate_to = [\"https://ntfy.sh/loud\"]\n\n"
                                    "[[rule]]\nname = \"a\"\nmarket = \"Kraken\"\nabove_yuan = 1\n\n"
                                    "[[rule]]\nname = \"b\"\nmarket = \"Kraken\"\nabove_yuan = 1\n"
                                    "escalate_after = \"1h\"\nescalate_to = \"https://ntfy.sh/louder\"\n"
                                    "escalate_every = \"30m\"\n\n"
                                    "[[rule]]\nname = \"c\"\nmarket = \"Kraken\"\nabove_yuan = 1\n"
                                    "escalate_after = \"1h\"\nescalate_to = \"bark\"\n");
        QVERIFY2(std::holds_alternative<RuleSet>(read), qPrintable(errorOf(read)));
        const RuleSet &set = std::get<RuleSet>(read);
        QCOMPARE(set.rules[0].escalateAfter, std::optional<Milliseconds>(std::chrono::minutes(10)));
        QCOMPARE(set.rules[0].escalateTo, QStringList {"https://ntfy.sh/loud"});
        // Neither the rule nor the file sets escalate_every, and the reader puts no default in its
        // place.
        QVERIFY(!set.rules[0].escalateEvery);
        QCOMPARE(set.rules[1].escalateAfter, std::optional<Milliseconds>(std::chrono::hours(1)));
        QCOMPARE(set.rules[1].escalateTo, QStringList {"https://ntfy.sh/louder"});
        QCOMPARE(set.rules[1].escalateEvery, std::optional<Milliseconds>(std::chrono::minutes(30)));
        // Rule c's "bark" has no [receiver.bark] in this file. The name is noted with the rule,
        // and the file as a whole still reads.
        QCOMPARE(set.rules[2].missingReceivers, QStringList {"bark"});

        // The page's list written back: the file's escalation kept, each rule's own written as a field of it.
        const QJsonObject page = rulesAsJson(set);
        QCOMPARE(page.value("rules").toArray().at(1).toObject().value("escalate_to").toArray(),
                 QJsonArray {"saved:1"}); // an address by its token, as a push's
        // The page holds tokens where the addresses were, so the set it was made from is passed
        // along to turn them back. The comparison of escalateTo below would fail if a token
        // reached the file.
        const auto written = rulesFileText(page, set);
        QVERIFY(std::holds_alternative<RulesFileWriting>(written));
        // The written text is judged by reading it again, not by comparing bytes, so its layout
        // may change freely as long as it means the same.
        const auto again = readRules(std::get<RulesFileWriting>(written).text);
        QVERIFY2(std::holds_alternative<RuleSet>(again), std::get<RulesFileWriting>(written).text.constData());
        const RuleSet &reread = std::get<RuleSet>(again);
        // Rule a is part of the round trip as well: it has no escalation of its own, so it comes
        // back equal because the file's survived.
        for (size_t i = 0; i < 3; ++i) {
            QCOMPARE(reread.rules[i].escalateAfter, set.rules[i].escalateAfter);
            QCOMPARE(reread.rules[i].escalateTo, set.rules[i].escalateTo);
            QCOMPARE(reread.rules[i].escalateEvery, set.rules[i].escalateEvery);
        }
    }
    void mistakesAreNamedWithTheirLine()
    {
        QFETCH(QByteArray, text);
        QFETCH(QString, said);
        const QString error = errorOf(readRules(text));
        // Looks for a piece of the message, since many rows give just its start or its middle. On
        // failure the whole message is printed.
        QVERIFY2(error.contains(said), qPrintable(error));
    }

    // A rule given as values (the page's JSON) reads as the same rule in the file: the same rule, or the same
    // mistake but for its line.
    void aRuleOfValuesReadsAsInTheFile_data()
    {
        // The first four rows read well and the other five are mistakes; each row gives the same
        // rule twice, so a change to one column needs the same change in the other.
        QTest::addColumn<QByteArray>("fields"); // the rule's lines in the file, and as JSON
        QTest::addColumn<QByteArray>("json");
        QTest::newRow("bounds") << QByteArray("name = \"b\"\nmarket = \"Kraken\"\nabove_yuan = 600000\n"
                                              "below_usd = 60000.5\nhold_for = \"10s\"\nremind_every = \"30m\"\n")
                                << QByteArray(R"({"name": "b", "market": "Kraken", "above_yuan": 600000,
                                                 "below_usd": 60000.5, "hold_for": "10s", "remind_every": "30m"})");
        // Both markets of this spread have a fee in the test's [fees], so feePercentA and
        // feePercentB are compared on real values here.
        QTest::newRow("a spread on the book, with fees")
            << QByteArray("name = \"s\"\nspread = [\"Kraken\", \"Bitfinex\"]\nabove_percent = 0.2\nprices = \"book\"\n")
            << QByteArray(R"({"name": "s", "spread": ["Kraken", "Bitfinex"], "above_percent": 0.2, "prices": "book"})");
        QTest::newRow("a move") << QByteArray("name = \"m\"\nmarket = \"OKX\"\nmove_percent = 2\nwithin = \"5m\"\n"
                                              "direction = \"down\"\n")
                                << QByteArray(R"({"name": "m", "market": "OKX", "move_percent": 2, "within": "5m",
                                                 "direction": "down"})");
        QTest::newRow("quiet") << QByteArray("name = \"q\"\nmarket = \"OKX\"\nquiet_for = \"5m\"\n")
                               << QByteArray(R"({"name": "q", "market": "OKX", "quiet_for": "5m"})");
        QTest::newRow("a text for a number") << QByteArray("name = \"r\"\nmarket = \"A\"\nabove_yuan = \"500\"\n")
                                             << QByteArray(R"({"name": "r", "market": "A", "above_yuan": "500"})");
        QTest::newRow("no kind") << QByteArray("name = \"r\"\nmarket = \"A\"\n")
                                 << QByteArray(R"({"name": "r", "market": "A"})");
        QTest::newRow("a spread of one market") << QByteArray("name = \"s\"\nspread = [\"A\"]\nabove_yuan = 1\n")
                                                << QByteArray(R"({"name": "s", "spread": ["A"], "above_yuan": 1})");
        QTest::newRow("a duration without unit") << QByteArray("name = \"r\"\nmarket = \"A\"\nquiet_for = \"5\"\n")
                                                 << QByteArray(R"({"name": "r", "market": "A", "quiet_for": "5"})");
        QTest::newRow("no name") << QByteArray("market = \"A\"\nabove_yuan = 1\n")
                                 << QByteArray(R"({"market": "A", "above_yuan": 1})");
    }
    void aRuleOfValuesReadsAsInTheFile()
    {
        QFETCH(QByteArray, fields);
        QFETCH(QByteArray, json);
        const auto inFile = readRules("[fees]\nKraken = 0.26\nBitfinex = 0.2\n\n[[rule]]\n" + fields);
        RuleSet around;
        // A rule given as values has no file about it, so what it needs from one comes in through
        // this set. The fees must equal those in the text above, or the fee comparisons would fail
        // for a reason that has nothing to do with the reader.
        around.fees = {{"Kraken", 0.26}, {"Bitfinex", 0.2}};
        const auto ofValues = readRuleValues(QJsonDocument::fromJson(json).object(), around);
        // Both must succeed or both must fail. This stands before the std::get calls below, which
        // throw when the two disagree.
        QCOMPARE(std::holds_alternative<RuleSet>(ofValues), std::holds_alternative<RuleSet>(inFile));
        if (const auto *error = std::get_if<RulesError>(&inFile)) {
            const RulesError &other = std::get<RulesError>(ofValues);
            // Reason, field and rule are compared one by one, not the text(), which would bring in
            // the line.
            QCOMPARE(other.reason, error->reason);
            QCOMPARE(other.field, error->field);
            QCOMPARE(other.rule, error->rule);
            return;
        }
        const Rule &a = std::get<RuleSet>(inFile).rules.at(0);
        const Rule &b = std::get<RuleSet>(ofValues).rules.at(0);
        QCOMPARE(b.name, a.name);
        QCOMPARE(b.kind, a.kind);
        QCOMPARE(b.markets, a.markets);
        QCOMPARE(b.aboveYuan, a.aboveYuan);
        QCOMPARE(b.belowUsd, a.belowUsd);
        QCOMPARE(b.abovePercent, a.abovePercent);
        QCOMPARE(b.onBook, a.onBook);
        QCOMPARE(b.feePercentA, a.feePercentA);
        QCOMPARE(b.feePercentB, a.feePercentB);
        QCOMPARE(b.movePercent, a.movePercent);
        QCOMPARE(b.within, a.within);
        QCOMPARE(b.direction, a.direction);
        QCOMPARE(b.quietFor, a.quietFor);
        QCOMPARE(b.holdFor, a.holdFor);
        QCOMPARE(b.clearFor, a.clearFor);
        QCOMPARE(b.remindEvery, a.remindEvery);
        // The rule as it was written comes out the same too, although one was read from TOML and
        // the other from JSON.
        QCOMPARE(b.asWritten, a.asWritten);
    }

    // A rule's push to a receiver the file lacks is the rule's mistake: the file reads, the rule with it.
    void aRulesPushToNoReceiverIsTheRulesMistake()
    {
        const auto read = readRules("[receiver.desk]\nkind = \"ntfy\"\nurl = \"https://ntfy.sh/t\"\n\n"
                                    "[[rule]]\nname = \"r\"\nmarket = \"Kraken\"\nabove_yuan = 1\n"
                                    "push = [\"desk\", \"phone\", \"phone\"]\n");
        QVERIFY2(std::holds_alternative<RuleSet>(read), qPrintable(errorOf(read)));
        const Rule &rule = std::get<RuleSet>(read).rules.at(0);
        // The list is kept as written, the name given twice included. In missingReceivers "phone"
        // appears once, and "desk", which the file does define, not at all.
        QCOMPARE(rule.push, (QStringList {"desk", "phone", "phone"}));
        QCOMPARE(rule.missingReceivers, QStringList {"phone"});
    }

    void theFileAbsentUnreadableOrTooLarge()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath("rules.toml");
        auto absent = readRulesFile(path);
        // No file is not a mistake: it reads as an empty set. The order of the two checks matters,
        // as std::get would throw on an error.
        QVERIFY(std::holds_alternative<RuleSet>(absent) && std::get<RuleSet>(absent).rules.empty());
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(fourKinds());
        // Closed before it is read, since bytes still in QFile's buffer would be missing for the
        // second reader.
        file.close();
        QCOMPARE(int(std::get<RuleSet>(readRulesFile(path)).rules.size()), 4);
        if (geteuid() != 0) { // root reads every file
            // Leaves the owner the right to write but not to read, so the file is there and can't
            // be opened for reading: a mistake, unlike a file that is absent.
            file.setPermissions(QFileDevice::WriteOwner);
            QVERIFY(errorOf(readRulesFile(path)).startsWith("cannot read " + path));
            // Given back so that the last check fails on the file's size and not on its
            // permissions again.
            file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
        }
        QVERIFY(file.open(QIODevice::WriteOnly));
        // One byte over 1 MiB. A line of # alone is a comment in TOML, so nothing in the content
        // is wrong and the size is the one ground for refusing it.
        file.write(QByteArray(1024 * 1024 + 1, '#'));
        file.close();
        QVERIFY(errorOf(readRulesFile(path)).endsWith("is larger than 1 MiB"));
    }

    // Each step: at a second, what the condition says (1 holds, 0 not, -1
    // cannot tell), the event and the state after it.
    void aRuleFiresOnceAndEndsOnce_data()
    {
        QTest::addColumn<int>("holdFor");
        QTest::addColumn<int>("clearFor");
        QTest::addColumn<int>("remindEvery"); // 0: none
        QTest::addColumn<QList<QList<int>>>("steps"); // second, condition, event, state
        // Short names keep the tables readable; the test turns -1 into an empty optional.
        const int on = 1, off = 0, unknown = -1;
        // The events are kept as ints so that a step fits in one list, with -1 standing for no
        // event.
        const int none = -1 /* no event */, onset = int(Event::Onset), end = int(Event::End),
                  remind = int(Event::Reminder);
        const int inactive = int(State::Inactive), pending = int(State::Pending), firing = int(State::Firing),
                  unk = int(State::Unknown);
        // The condition stops at 2 s and must stay away for 60 s: at 61 s that is 59 and the rule
        // still fires, at 62 s it ends.
        QTest::newRow("fires at once, ends after clear_for") << 0 << 60 << 0
                                                             << QList<QList<int>>({{0, on, onset, firing},
                                                                                   {1, on, none, firing},
                                                                                   {2, off, none, firing},
                                                                                   {61, off, none, firing},
                                                                                   {62, off, end, inactive}});
        // The break at 5 s throws away the five seconds gathered. The count begins anew at 6 s, so
        // 15 s is nine seconds and still pending, and 16 s is ten and fires.
        QTest::newRow("hold_for: a wick fires nothing") << 10 << 60 << 0
                                                        << QList<QList<int>>({{0, on, none, pending},
                                                                              {5, off, none, inactive},
                                                                              {6, on, none, pending},
                                                                              {15, on, none, pending},
                                                                              {16, on, onset, firing}});
        // Each return of the condition starts clear_for over: 10 to 20 s and 30 to 70 s are both
        // too short. The stretch from 80 s reaches 60 at 140 s and ends the alert, so holding
        // again at 141 s is a new onset.
        QTest::newRow("dancing on the line: one onset, no end") << 0 << 60 << 0
                                                                << QList<QList<int>>({{0, on, onset, firing},
                                                                                      {10, off, none, firing},
                                                                                      {20, on, none, firing},
                                                                                      {30, off, none, firing},
                                                                                      {70, on, none, firing},
                                                                                      {80, off, none, firing},
                                                                                      {140, off, end, inactive},
                                                                                      {141, on, onset, firing}});
        // Clear since 2 s, the rule would have ended at 12 s. Not being able to tell drops that
        // count, so it starts again at 31 s and ends at 41 s. Coming back from unknown at 31 s is
        // firing again without a second onset.
        QTest::newRow("an unknown market neither fires nor ends") << 0 << 10 << 0
                                                                  << QList<QList<int>>({{0, unknown, none, unk},
                                                                                        {1, on, onset, firing},
                                                                                        {2, off, none, firing},
                                                                                        {5, unknown, none, unk},
                                                                                        {30, unknown, none, unk},
                                                                                        {31, off, none, firing},
                                                                                        {41, off, end, inactive}});
        // A reminder is due 30 s after the onset and again 30 s after the last reminder; 45 s is
        // only halfway to the next.
        QTest::newRow("reminders only when asked") << 0 << 60 << 30
                                                   << QList<QList<int>>({{0, on, onset, firing},
                                                                         {29, on, none, firing},
                                                                         {30, on, remind, firing},
                                                                         {45, on, none, firing},
                                                                         {60, on, remind, firing}});
    }
    void aRuleFiresOnceAndEndsOnce()
    {
        QFETCH(int, holdFor);
        QFETCH(int, clearFor);
        QFETCH(int, remindEvery);
        QFETCH(QList<QList<int>>, steps);
        // One state goes through all the steps, as each builds on those before it. A 0 in the
        // table becomes no reminder at all, not a reminder every zero seconds.
        RuleState watch(std::chrono::seconds(holdFor), std::chrono::seconds(clearFor),
                        remindEvery ? std::optional<Milliseconds>(std::chrono::seconds(remindEvery)) : std::nullopt);
        for (const QList<int> &step : steps) {
            // Three answers from one int: negative is an empty optional, which look() takes as not
            // being able to tell and not as false.
            const std::optional<bool> holds = step[1] < 0 ? std::nullopt : std::optional<bool>(step[1] == 1);
            const std::optional<Event> event = watch.look(holds, step[0] * 1000);
            const int said = event ? int(*event) : -1; // -1: none
            // The message gives the second and what really came out, since a row has many steps
            // and its name alone wouldn't tell which one failed.
            QVERIFY2(said == step[2] && int(watch.state()) == step[3],
                     qPrintable(
                         QStringLiteral("at %1 s: event %2, state %3").arg(step[0]).arg(said).arg(int(watch.state()))));
        }
    }

    void theNextChangeIsKnown()
    {
        RuleState watch(std::chrono::seconds(10), std::chrono::seconds(60), std::nullopt);
        // Nothing is being counted yet, so no moment is due.
        QCOMPARE(watch.nextChangeMs(), std::nullopt);
        watch.look(true, 1000);
        // Holding since 1000 ms with a hold of ten seconds makes 11000. Asking for this moment
        // lets a caller look again on time even if no new price comes in.
        QCOMPARE(watch.nextChangeMs(), std::optional<qint64>(11000)); // it fires then, tick or none
        QCOMPARE(watch.look(true, 11000), std::optional<Event>(Event::Onset));
        watch.look(false, 20000);
        // The condition stopped at 20000 and clear_for is 60 s, so the end falls at 80000. The
        // same call gives the onset or the end, whichever is being waited for.
        QCOMPARE(watch.nextChangeMs(), std::optional<qint64>(80000));
    }

    // The watcher over time: an onset, nothing while the spread dances, an
    // end once clear for clear_for; a stale market decides nothing.
    void theWatcherSendsOneOnsetAndOneEnd()
    {
        // Time is moved by advance(), in seconds, so the waits of ten and thirty seconds below
        // cost none.
        TestClock clock;
        QTemporaryDir dir;
        const QString path = dir.filePath("rules.toml");
        writeFile(path, SpreadRule);
        QStringList warned;
        RuleWatcher watcher(path, [&](const QString &w) { warned << w; });
        // Set up before any prices are shown, as a spy records nothing sent before it existed.
        QSignalSpy notices(&watcher.book, &RuleBook::notice);
        watcher.reload();
        QCOMPARE(watcher.ruleCount(), 1);
        // Shows the book the prices at the clock's present time. Two calls with no advance between
        // them fall on the same moment.
        const auto at = [&](qint64 difference, bool fresh = true) {
            watcher.observe(spreadOf(difference, fresh), Common::Clock::sinceBootMs());
        };
        // Below the limit of 500, so the one notice counted below belongs to the 501 that follows.
        at(400);
        at(501);
        QCOMPARE(notices.size(), 1);
        const AlertNotice onset = notices.at(0).at(0).value<AlertNotice>();
        QCOMPARE(onset.kind, Push::AlertEvent::Onset);
        QCOMPARE(onset.rule, QStringLiteral("A over B"));
        QCOMPARE(onset.receivers.size(), 1); // the file's
        QCOMPARE(onset.receivers[0], QStringLiteral("https://ntfy.sh/secret-topic"));
        QVERIFY2(onset.text.contains("差价 501 元"), qPrintable(onset.text));
        // The spread runs 499, 501, 499, 501, 499 at two-second steps, so it is never clear for
        // longer than two seconds, well short of the ten needed for an end.
        for (int i = 0; i < 5; ++i) { // dancing on the line
            clock.advance(2);
            at(i % 2 ? 501 : 499);
        }
        at(100, false); // A stale: nothing decided
        // Three times clear_for goes by with A stale and no end comes: time in which the spread
        // can't be told doesn't count as clear.
        clock.advance(30);
        at(100, false);
        QCOMPARE(notices.size(), 1);
        const QJsonObject unknown = alerts(watcher).value("rules").toArray().at(0).toObject();
        QCOMPARE(unknown.value("state").toString(), "unknown");
        QCOMPARE(unknown.value("reason").toString(), QStringLiteral("A 的报价已过时")); // why, not its onset's words
        // A is fresh again, and the ten seconds of clear_for are counted from here; the end comes
        // with the next look, ten seconds on.
        at(100);
        clock.advance(10);
        at(100);
        QCOMPARE(notices.size(), 2);
        QCOMPARE(notices.at(1).at(0).value<AlertNotice>().kind, Push::AlertEvent::End);
        const QJsonObject seen = alerts(watcher);
        // The onset and its end are one entry: the end is filled into the entry the onset made.
        QCOMPARE(seen.value("log").toArray().size(), 1);
        QVERIFY(!seen.value("log").toArray().at(0).toObject().value("end").isNull());
        // The address went out with the notice, where it is needed to send it, but the page can be
        // read by others, so the whole document is searched for it.
        QVERIFY2(!QJsonDocument(seen).toJson().contains("secret-topic"), "no push address in /alerts");
        QVERIFY(warned.isEmpty());
    }

    // Restarts: a rule firing before holds still (no second onset; said once
    // for the desktop alone, whose notification went with the run before),
    // or stopped holding meanwhile (its end, once); the log comes back. A
    // store that is not ours is moved aside.
    void aRestartSendsNoSecondOnset_data()
    {
        QTest::addColumn<bool>("stillHolds");
        QTest::addColumn<int>("rules"); // firing on one tick, kept in one transaction
        QTest::newRow("still holds") << true << 1;
        QTest::newRow("ended while down") << false << 1;
        QTest::newRow("twenty on one tick, still holding") << true << 20;
        QTest::newRow("twenty on one tick, ended while down") << false << 20;
    }
    void aRestartSendsNoSecondOnset()
    {
        QFETCH(bool, stillHolds);
        QFETCH(int, rules);
        TestClock clock;
        QTemporaryDir dir;
        const QString path = dir.filePath("rules.toml");
        // The test doesn't make the state directory, so the store has to; otherwise there would be
        // no log to come back.
        const QString store = dir.filePath("state/alerts.sqlite");
        QByteArray more;
        // Starts at 1 because SpreadRule is the first rule. With twenty rules the limits run from
        // 500 to 519, so a spread of 600 is over all of them and 100 is under all of them.
        for (int i = 1; i < rules; ++i)
            more += "[[rule]]\nname = \"A over B " + QByteArray::number(i) + "\"\nspread = [\"A\", \"B\"]\nabove_yuan = "
                + QByteArray::number(500 + i) + "\nclear_for = \"10s\"\n";
        writeFile(path, SpreadRule + more);
        const auto quiet = [](const QString &) {};
        {
            // The scope ends the first watcher, its book and its store with it, before the second
            // opens the same store.
            RuleWatcher before(path, quiet);
            before.keep(std::make_unique<AlertStore>(store, quiet));
            before.reload();
            QSignalSpy notices(&before.book, &RuleBook::notice);
            before.observe(spreadOf(600), Common::Clock::sinceBootMs());
            QCOMPARE(notices.size(), rules);
        } // as a kill would leave it: every change was committed at once
        // Two minutes down is far more than clear_for. The checks below show that this time isn't
        // counted: the rule must be seen clear for ten seconds by the new run.
        clock.advance(120);
        RuleWatcher after(path, quiet);
        after.keep(std::make_unique<AlertStore>(store, quiet));
        QSignalSpy notices(&after.book, &RuleBook::notice);
        QSignalSpy resumed(&after.book, &RuleBook::resumedFiring);
        after.reload();
        // The log is back as soon as the rules are read, before any price has been seen.
        QCOMPARE(alerts(after).value("log").toArray().size(), rules);
        // No prices yet, so whether the rule still holds can't be told, even though the store has
        // it as firing.
        QCOMPARE(alerts(after).value("rules").toArray().at(0).toObject().value("state").toString(), "unknown");
        QCOMPARE(resumed.size(), 0); // not before it is looked at
        after.observe(spreadOf(stillHolds ? 600 : 100), Common::Clock::sinceBootMs());
        // True of both cases: a rule that still holds has had its onset, and one that stopped has
        // only begun its clear_for.
        QCOMPARE(notices.size(), 0);
        // A rule still firing is told through a signal of its own, apart from notice, so whoever
        // sends pushes on notice doesn't send the onset twice.
        QCOMPARE(resumed.size(), stillHolds ? rules : 0);
        if (stillHolds) {
            const AlertNotice again = resumed.at(0).at(0).value<AlertNotice>();
            QCOMPARE(again.kind, Push::AlertEvent::Onset);
            // Looks at the start of the name, which all the rules share ("A over B", "A over B
            // 7"), so the test doesn't depend on which of twenty comes first.
            QVERIFY2(again.rule.startsWith(QStringLiteral("A over B")), qPrintable(again.rule));
            QVERIFY2(!again.text.isEmpty(), qPrintable(again.text));
        }
        // Firing even with the spread at 100: this is the first look since the restart, and
        // clear_for has just begun.
        QCOMPARE(alerts(after).value("rules").toArray().at(0).toObject().value("state").toString(), "firing");
        clock.advance(10);
        after.observe(spreadOf(stillHolds ? 600 : 100), Common::Clock::sinceBootMs());
        // Ten seconds after the first look the rules that stopped holding end, one notice for
        // each, and those that still hold stay silent.
        QCOMPARE(notices.size(), stillHolds ? 0 : rules);
        QCOMPARE(resumed.size(), stillHolds ? rules : 0); // once
        if (!stillHolds)
            QCOMPARE(notices.at(0).at(0).value<AlertNotice>().kind, Push::AlertEvent::End);
    }

    // Changes to the file: taken when an editor renames a new one over it;
    // a mistake said once with its line, the rules read well kept.
    void theFileIsReadAgainWhenItChanges()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath("rules.toml");
        QStringList warned;
        // The follower is made while the file doesn't exist yet, so it has to notice a file
        // appearing as well as one changing.
        RuleWatcher watcher(path, [&](const QString &w) { warned << w; });
        watcher.reload();
        QCOMPARE(watcher.ruleCount(), 0); // no file, no rules
        QVERIFY(warned.isEmpty());
        writeFile(path, SpreadRule);
        // QTRY runs the event loop while it waits, which is what lets the follower's news arrive;
        // a plain QCOMPARE here would look too early.
        QTRY_COMPARE_WITH_TIMEOUT(watcher.ruleCount(), 1, 2000);
        // A rename puts another file under the same name, so a watch held on the old file alone
        // would miss this change and those after it.
        replaceFile(path, SpreadRule + "\n[[rule]]\nname = \"low\"\nmarket = \"A\"\nbelow_usd = 1\n");
        QTRY_COMPARE_WITH_TIMEOUT(watcher.ruleCount(), 2, 2000);
        replaceFile(path, SpreadRule + "\n[[rule]]\nname = \"low\"\nmarket = \"A\"\nbelow_usd = \"one\"\n");
        // Waits for the mistake and not for a count, because the count is meant to stay at 2 and
        // would pass before the file was even read.
        QTRY_VERIFY_WITH_TIMEOUT(watcher.fileError(), 2000);
        QCOMPARE(watcher.ruleCount(), 2);
        QCOMPARE(warned.size(), 1);
        QVERIFY2(warned.at(0).contains("line 11: rule \"low\": below_usd must be a number"), qPrintable(warned.at(0)));
        // Said to anyone by its line, in words that quote nothing of the file.
        QCOMPARE(alerts(watcher).value("file").toObject().value("error").toString(),
                 QStringLiteral("line 11: 第 2 条规则写得不对"));
        // Reads the unchanged file at once, so a second warning would already be in the list when
        // it is counted.
        watcher.reload(); // the same mistake again: not said again
        QCOMPARE(warned.size(), 1);
        replaceFile(path, SpreadRule);
        QTRY_COMPARE_WITH_TIMEOUT(watcher.ruleCount(), 1, 2000);
        // Once a file reads well the old mistake is forgotten, or the page would go on showing an
        // error that was put right.
        QVERIFY(!watcher.fileError());
    }
};

// No display is needed, but an application object is: the follower's changes come through its
// event loop.
QTEST_GUILESS_MAIN(TestRules)
#include "tst_rules.moc"
