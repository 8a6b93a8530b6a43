// What the user answers to the service's alerts, kept: how long each
// snooze lasts on the local clock, and the acknowledgements, snoozes and
// lifts as a restart (or a kill, which closes nothing) finds them.
#include "gateway/watch/answers.h"

#include <QTemporaryDir>
#include <QtTest>
#include <ctime>

using namespace Gateway;

namespace {
// On the clock of Beijing, where the morning is 08:00 +08:00.
QDateTime beijing(int day, int hour, int minute)
{
    return QDateTime(QDate(2027, 1, day), QTime(hour, minute), QTimeZone("Asia/Shanghai"));
}
} // namespace

class TestAnswers : public QObject {
    Q_OBJECT
private slots:
    void snoozeLengths_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QDateTime>("chosen");
        QTest::addColumn<QDateTime>("ends");
        QTest::newRow("15m") << "15m" << beijing(4, 16, 9) << beijing(4, 16, 24);
        QTest::newRow("1h") << "1h" << beijing(4, 23, 30) << beijing(5, 0, 30);
        QTest::newRow("4h") << "4h" << beijing(4, 22, 0) << beijing(5, 2, 0);
        QTest::newRow("morning, in the evening") << "morning" << beijing(4, 23, 10) << beijing(5, 8, 0);
        QTest::newRow("morning, in the small hours") << "morning" << beijing(5, 2, 40) << beijing(5, 8, 0);
        QTest::newRow("morning, at eight") << "morning" << beijing(5, 8, 0) << beijing(6, 8, 0);
    }
    void snoozeLengths()
    {
        QFETCH(QString, name);
        QFETCH(QDateTime, chosen);
        QFETCH(QDateTime, ends);
        const std::optional<SnoozeLength> length = snoozeLengthNamed(name);
        QVERIFY(length);
        QCOMPARE(snoozeEnd(*length, chosen).toMSecsSinceEpoch(), ends.toMSecsSinceEpoch());
        QVERIFY(!snoozeLengthNamed(QStringLiteral("2h")));
    }

    void givenEnds_data()
    {
        QTest::addColumn<QString>("given");
        QTest::addColumn<QDateTime>("ends"); // invalid: refused with `words`
        QTest::addColumn<QString>("words");
        QTest::newRow("a time later today") << "21:15" << beijing(4, 21, 15) << "";
        QTest::newRow("a time of tomorrow's") << "9:00" << beijing(5, 9, 0) << "";
        QTest::newRow("local date and time") << "2027-01-06T07:30" << beijing(6, 7, 30) << "";
        QTest::newRow("in UTC") << "2027-01-05T01:00Z" << beijing(5, 9, 0) << "";
        QTest::newRow("with an offset") << "2027-01-05T09:00+08:00" << beijing(5, 9, 0) << "";
        QTest::newRow("past") << "2027-01-04T10:00" << QDateTime() << "已经过去";
        QTest::newRow("too far") << "2027-03-01T10:00" << QDateTime() << "最长 30 天";
        QTest::newRow("no time") << "tomorrow" << QDateTime() << "2027-01-05T09:00";
        QTest::newRow("no such time") << "25:10" << QDateTime() << "不是一个时刻";
    }
    void givenEnds()
    {
        QFETCH(QString, given);
        QFETCH(QDateTime, ends);
        QFETCH(QString, words);
        const auto end = snoozeEndGiven(given, beijing(4, 16, 9));
        if (ends.isValid()) {
            const QString *why = std::get_if<QString>(&end);
            QVERIFY2(!why, qPrintable(why ? *why : QString()));
            QCOMPARE(std::get<QDateTime>(end).toMSecsSinceEpoch(), ends.toMSecsSinceEpoch());
        } else {
            QVERIFY(std::holds_alternative<QString>(end));
            QVERIFY2(std::get<QString>(end).contains(words), qPrintable(std::get<QString>(end)));
        }
    }

    void endsAsSaid()
    {
        const QDateTime now = beijing(4, 23, 10);
        QCOMPARE(snoozeEndText(beijing(4, 23, 25), now), QStringLiteral("23:25"));
        QCOMPARE(snoozeEndText(beijing(5, 8, 0), now), QStringLiteral("明天 08:00"));
        QCOMPARE(snoozeEndText(beijing(9, 9, 0), now), QStringLiteral("1月9日 09:00"));
    }

    // Written at once: a store opened again (as after kill -9, which closes nothing) finds every answer.
    void keptAcrossARestart()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath("alerts.sqlite");
        const qint64 onset = beijing(4, 23, 0).toMSecsSinceEpoch();
        const qint64 now = beijing(4, 23, 5).toMSecsSinceEpoch();
        const qint64 morning = snoozeEnd(SnoozeLength::Morning, beijing(4, 23, 5)).toMSecsSinceEpoch();
        auto *store = new AlertStore(path, {});
        QByteArray key;
        {
            RuleAnswers answers(store);
            answers.acknowledge(QStringLiteral("高于 50 万"), onset, now, QStringLiteral("telegram"));
            answers.snooze(QStringLiteral("价差"), morning, now, QStringLiteral("page"));
            answers.snooze(QStringLiteral("安静"), now + 900000, now, QStringLiteral("desktop"));
            QVERIFY(answers.lift(QStringLiteral("安静"), now + 1000, QStringLiteral("page")));
            QVERIFY(!answers.lift(QStringLiteral("安静"), now + 2000, QStringLiteral("page")));
            key = store->buttonKey();
        }
        QCOMPARE(key.size(), 32);
        // Nothing closed: the next run opens the file beside the one still open.
        AlertStore again(path, {});
        RuleAnswers answers(&again);
        QVERIFY(answers.acknowledged(QStringLiteral("高于 50 万"), onset));
        QVERIFY(!answers.acknowledged(QStringLiteral("高于 50 万"), onset + 1));
        QCOMPARE(answers.of(QStringLiteral("高于 50 万"))->acknowledgedFrom, QStringLiteral("telegram"));
        QVERIFY(answers.snoozed(QStringLiteral("价差"), now));
        QCOMPARE(answers.of(QStringLiteral("价差"))->snoozedFrom, QStringLiteral("page"));
        QCOMPARE(answers.nextSnoozeEndMs(), std::optional<qint64>(morning));
        QVERIFY(!answers.snoozed(QStringLiteral("安静"), now));
        QCOMPARE(answers.of(QStringLiteral("安静"))->liftedFrom, QStringLiteral("page"));
        QCOMPARE(again.buttonKey(), key);
        // A snooze whose end came while nothing ran (the machine asleep, the clock put forward) ends at the first
        // look after, once.
        QCOMPARE(answers.endSnoozes(morning - 1), QStringList());
        QCOMPARE(answers.endSnoozes(morning + 3600000), QStringList {QStringLiteral("价差")});
        QCOMPARE(answers.endSnoozes(morning + 3600001), QStringList());
        // The next onset starts afresh.
        answers.onset(QStringLiteral("高于 50 万"));
        QVERIFY(!answers.acknowledged(QStringLiteral("高于 50 万"), onset));
        QStringList what;
        for (const AlertStore::AnswerRow &row : answers.log(10))
            what << row.rule + u' ' + row.what + u' ' + row.from;
        QCOMPARE(what,
                 (QStringList {"高于 50 万 acknowledged telegram", "价差 snoozed page", "安静 snoozed desktop",
                               "安静 lifted page", "价差 snooze-ended "}));
        delete store;
    }
};

int main(int argc, char **argv)
{
    // The local clock of the tests' users, China's (no summer time since 1991), in the form both
    // POSIX and Windows' C runtime read.
    qputenv("TZ", "CST-8");
    tzset();
    QCoreApplication app(argc, argv);
    TestAnswers test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_answers.moc"
