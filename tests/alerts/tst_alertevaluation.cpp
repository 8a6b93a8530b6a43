#include "alerts/alertevaluation.h"
#include "alerts/ruleline.h"
#include "common/errors.h"

#include <QHash>
#include <QtTest>

namespace {
// A quote table and switches for the evaluation, with a record of the cells it read.
struct Table {
    QHash<QPair<int, int>, QString> cells;
    QSet<int> checked;
    QStringList rules;
    mutable QList<QPair<int, int>> reads;

    void market(int row, const QString &name, const QString &price)
    {
        cells[{0, row}] = name;
        cells[{2, row}] = price;
    }
    void thresholds(int row, const QString &upper, const QString &lower, bool on = true)
    {
        cells[{7, row}] = upper;
        cells[{8, row}] = lower;
        if (on)
            checked.insert(row - 1);
    }
    Alerts::AlertInputs inputs() const
    {
        Alerts::AlertInputs in;
        in.cell = [this](int c, int r) {
            reads.append({c, r});
            return cells.value({c, r});
        };
        in.switchCount = 10;
        in.switchChecked = [this](int k) { return checked.contains(k); };
        in.ruleLines = rules;
        return in;
    }
    bool analyse() const { return Alerts::analyseQuotes(inputs()); }
    QString failure() const
    {
        try {
            analyse();
        } catch (const Common::AppError &e) {
            return e.message();
        }
        return {};
    }
};

const QString Placeholder = QStringLiteral("点此输入");
} // namespace

class TestAlertEvaluation : public QObject {
    Q_OBJECT
private slots:
    void wordsAreAsciiRunsOnly_data()
    {
        QTest::addColumn<QString>("line");
        QTest::addColumn<QStringList>("words");
        QTest::newRow("rule line") << Alerts::ruleLine(1, "Alpha", "Beta", "200")
                                   << QStringList({"1", "Alpha", "Beta", "200"});
        QTest::newRow("hyphen splits") << Alerts::ruleLine(1, "Alpha-2", "Beta", "100")
                                       << QStringList({"1", "Alpha", "2", "Beta", "100"});
        QTest::newRow("point splits") << Alerts::ruleLine(3, "A", "B", "1.5") << QStringList({"3", "A", "B", "1", "5"});
        QTest::newRow("underscore joins") << QStringLiteral("a_b c") << QStringList({"a_b", "c"});
        QTest::newRow("accented letter splits") << QString::fromUtf16(u"caféx") << QStringList({"caf", "x"});
        QTest::newRow("full-width letters split") << QString::fromUtf16(u"ＡＢab１2") << QStringList({"ab", "2"});
        QTest::newRow("CJK splits") << QString::fromUtf16(u"火币Huobi中国") << QStringList({"Huobi"});
        QTest::newRow("no words") << QString::fromUtf16(u"规则：“”") << QStringList();
    }
    void wordsAreAsciiRunsOnly()
    {
        QFETCH(QString, line);
        QFETCH(QStringList, words);
        QCOMPARE(Alerts::ruleLineWords(line), words);
    }

    void thresholdsAroundAPrice_data()
    {
        QTest::addColumn<QString>("upper");
        QTest::addColumn<QString>("lower");
        QTest::addColumn<bool>("alert");
        QTest::newRow("upper 899") << "899"
                                   << "" << true;
        QTest::newRow("upper 900") << "900"
                                   << "" << false;
        QTest::newRow("upper 901") << "901" << Placeholder << false;
        QTest::newRow("lower 901") << Placeholder << "901" << true;
        QTest::newRow("lower 900") << ""
                                   << "900" << false;
        QTest::newRow("lower 899") << ""
                                   << "899" << false;
        QTest::newRow("both set, neither met") << "1000"
                                               << "800" << false;
        QTest::newRow("none set") << Placeholder << "" << false;
    }
    void thresholdsAroundAPrice()
    {
        QFETCH(QString, upper);
        QFETCH(QString, lower);
        QFETCH(bool, alert);
        Table t;
        t.market(4, "M", "900");
        t.thresholds(4, upper, lower);
        QCOMPARE(t.analyse(), alert);
    }

    void switchedOffRowIsNeverRead()
    {
        Table t;
        t.market(1, "M", "not a price");
        t.thresholds(1, "abc", "x.5", false);
        QVERIFY(!t.analyse());
        for (const auto &read : t.reads)
            QVERIFY(read.second != 1);
    }

    void switchedOnRowWithoutThresholdsDoesNotReadItsPrice()
    {
        Table t;
        t.thresholds(2, Placeholder, "");
        QVERIFY(!t.analyse());
        QVERIFY(!t.reads.contains(qMakePair(2, 2)));
    }

    void emptyPriceWithASetThresholdFails()
    {
        Table t;
        t.thresholds(6, "100", "");
        QCOMPARE(t.failure(), QStringLiteral("'''' is not a valid integer value"));
    }

    void failureStopsEvenAfterAConditionHeld()
    {
        Table t;
        t.market(1, "M", "900");
        t.thresholds(1, "1", ""); // holds
        t.thresholds(2, "1", ""); // row 2 has no price
        QCOMPARE(t.failure(), QStringLiteral("'''' is not a valid integer value"));
    }

    void spreadRules_data()
    {
        QTest::addColumn<QString>("nameA");
        QTest::addColumn<QString>("priceA");
        QTest::addColumn<QString>("nameB");
        QTest::addColumn<QString>("priceB");
        QTest::addColumn<QString>("amount");
        QTest::addColumn<bool>("alert");
        QTest::newRow("difference equal to the amount") << "Alpha"
                                                        << "900"
                                                        << "Beta"
                                                        << "800"
                                                        << "100" << false;
        QTest::newRow("difference above the amount") << "Alpha"
                                                     << "901"
                                                     << "Beta"
                                                     << "800"
                                                     << "100" << true;
        QTest::newRow("B above A never counts") << "Alpha"
                                                << "800"
                                                << "Beta"
                                                << "900"
                                                << "100" << false;
        QTest::newRow("names compare exactly") << "ALPHA"
                                               << "1000"
                                               << "Beta"
                                               << "100"
                                               << "0" << false;
        QTest::newRow("amount 1.5 reads as 1") << "Alpha"
                                               << "102"
                                               << "Beta"
                                               << "100"
                                               << "1.5" << true;
        QTest::newRow("extreme prices do not overflow") << "Alpha"
                                                        << "2147483647"
                                                        << "Beta"
                                                        << "-2147483648"
                                                        << "2147483647" << true;
    }
    void spreadRules()
    {
        QFETCH(QString, nameA);
        QFETCH(QString, priceA);
        QFETCH(QString, nameB);
        QFETCH(QString, priceB);
        QFETCH(QString, amount);
        QFETCH(bool, alert);
        Table t;
        t.market(1, nameA, priceA);
        t.market(2, nameB, priceB);
        // The rule names Alpha and Beta, as the rule editor writes it.
        t.rules << Alerts::ruleLine(1, "Alpha", "Beta", amount);
        QCOMPARE(t.analyse(), alert);
    }

    void lastRowOfAName()
    {
        Table t;
        t.market(2, "Alpha", "100");
        t.market(5, "Alpha", "1000");
        t.market(3, "Beta", "800");
        t.rules << Alerts::ruleLine(1, "Alpha", "Beta", "100");
        QVERIFY(t.analyse()); // row 5: 1000 - 800 > 100
        QVERIFY(t.reads.contains(qMakePair(2, 2)));
        t.cells[{2, 2}] = "1.5"; // row 2 is converted as well
        QCOMPARE(t.failure(), QStringLiteral("''1.5'' is not a valid integer value"));
    }

    void marketInRowElevenIsFound()
    {
        Table t;
        t.market(11, "Alpha", "1000");
        t.market(1, "Beta", "100");
        t.rules << Alerts::ruleLine(1, "Alpha", "Beta", "0");
        QVERIFY(t.analyse());
        t.cells.remove({0, 11});
        t.market(12, "Alpha", "1000"); // row 12 is never looked at
        QVERIFY(!t.analyse());
    }

    void hyphenatedNameMakesTheAmountAWord()
    {
        Table t;
        t.market(1, "Alpha-2", "1000");
        t.market(2, "Beta", "100");
        t.rules << Alerts::ruleLine(1, "Alpha-2", "Beta", "100");
        QCOMPARE(t.failure(), QStringLiteral("''Beta'' is not a valid integer value"));
        QVERIFY(!t.reads.contains(qMakePair(0, 1))); // failed before any price was looked up
    }

    void rulesWithAMissingMarketOrTooFewWordsAreSkipped()
    {
        Table t;
        t.market(1, "A", "500");
        t.rules << Alerts::ruleLine(1, "A", "Gone", "1") << Alerts::ruleLine(2, QString::fromUtf16(u"火币"), "A", "1")
                << Alerts::ruleLine(3, "Gone", "A", "1");
        QVERIFY(!t.analyse());
        QCOMPARE(t.failure(), QString());
    }

    void everythingIsEvaluatedOnce()
    {
        Table t;
        for (int r = 1; r <= 3; ++r) {
            t.market(r, QStringLiteral("M%1").arg(r), "500");
            t.thresholds(r, "1", "");
        }
        t.rules << Alerts::ruleLine(1, "M1", "M2", "-1") << Alerts::ruleLine(2, "M2", "M3", "-5");
        QVERIFY(t.analyse());
        // Every rule's prices were read although the first threshold already held.
        QVERIFY(t.reads.count(qMakePair(2, 3)) >= 2);
    }

    // Each condition that holds is named, in the order evaluated; those that
    // do not hold are not. A name from the network that looks like "%1" is
    // shown as it is. The flag and the cells read are the same with or
    // without the texts.
    void theConditionsThatHoldAreNamed()
    {
        Table t;
        t.market(1, "Alpha", "901");
        t.thresholds(1, "900", "1000"); // above its upper and below its lower
        t.market(2, "%2", "800");
        t.thresholds(2, "799", "");
        t.market(3, "Beta", "800");
        t.thresholds(3, "900", "700"); // holds neither
        t.rules << Alerts::ruleLine(1, "Alpha", "Beta", "100") << Alerts::ruleLine(2, "Beta", "Alpha", "0");
        const bool withoutTexts = t.analyse();
        const qsizetype readsWithoutTexts = t.reads.size();
        t.reads.clear();
        QStringList held;
        QCOMPARE(Alerts::analyseQuotes(t.inputs(), &held), withoutTexts);
        QCOMPARE(t.reads.size(), readsWithoutTexts);
        QCOMPARE(held,
                 QStringList(
                     {QStringLiteral("Alpha 最新价 901，高于上限 900"),
                      QStringLiteral("Alpha 最新价 901，低于下限 1000"), QStringLiteral("%2 最新价 800，高于上限 799"),
                      Alerts::ruleLine(1, "Alpha", "Beta", "100") + QStringLiteral("（Alpha 901，Beta 800）")}));
    }

    void nothingToEvaluate()
    {
        Table t;
        t.market(1, "M", "junk");
        QVERIFY(!t.analyse());
    }
};

QTEST_GUILESS_MAIN(TestAlertEvaluation)
#include "tst_alertevaluation.moc"
