#include "support/memberorder.h"
#include "support/quotereading.h"
#include "support/loopbackserver.h"
#include "support/statuscheck.h"
#include "support/testwindow.h"
#include "quotes/quoterows.h"

#include <QCheckBox>
#include <QComboBox>
#include <QSystemTrayIcon>
#include <QtTest>

namespace {
// Markets named so that member order is the order given: names whose hashes
// descend. Built by sorting candidates with the program's own order.
QByteArray marketJson(const QString &name, const QString &type, const QString &last, const QString &rate = "6.5")
{
    return QStringLiteral("\"%1\":{\"type\":\"%2\",\"usdcny\":%3,\"now\":{\"last\":%4,\"high\":1,\"low\":1,\"vol\":1}}")
        .arg(name, type, rate, last)
        .toUtf8();
}

QByteArray documentOf(const QList<QByteArray> &markets)
{
    return "{\"btc\":{" + markets.join(',') + "}}";
}

QStringList inMemberOrder(QStringList names)
{
    std::sort(names.begin(), names.end(), [](const QString &a, const QString &b) { return memberOrderLess(a, b); });
    return names;
}

// `count` market names, prefix plus number, in member order.
QStringList marketNames(const QString &prefix, int count)
{
    QStringList names;
    for (int i = 1; i <= count; ++i)
        names << prefix + QString::number(i);
    return inMemberOrder(names);
}

QStringList column(const TForm1 &w, int c, int fromRow, int toRow)
{
    QStringList cells;
    for (int r = fromRow; r <= toRow; ++r)
        cells << w.cell(c, r);
    return cells;
}

void showDocument(TForm1 &w, const QByteArray &json)
{
    const auto snapshot = readQuoteDocument(json);
    QVERIFY(snapshot);
    w.ShowQuotes(*snapshot);
}

QStringList listItems(QComboBox *list)
{
    QStringList items;
    for (int i = 0; i < list->count(); ++i)
        items << list->itemText(i);
    return items;
}
} // namespace

class TestShowQuotes : public QObject {
    Q_OBJECT
private slots:
    void rowsFollowMemberOrderAndLaterRowsStay()
    {
        TestWindow w;
        const QStringList five = marketNames("M", 5);
        QList<QByteArray> markets;
        for (const QString &name : five)
            markets << marketJson(name, "us", "100");
        w->MonitorChecks[2]->setChecked(true);
        showDocument(*w, documentOf(markets));
        QCOMPARE(column(*w, 0, 1, 5), five);

        // Three markets after five: rows 4 and 5 keep the older markets, the hint lists three.
        const QStringList three = inMemberOrder({"N1", "N2", "N3"});
        showDocument(*w,
                     documentOf({marketJson(three[0], "us", "1"), marketJson(three[1], "us", "1"),
                                 marketJson(three[2], "us", "1")}));
        QCOMPARE(column(*w, 0, 1, 5), three + QStringList({five[3], five[4]}));
        QCOMPARE(w->trayHint().count("\r\n"), 3);
        // Thresholds and switches belong to the row, not the market.
        QVERIFY(w->MonitorChecks[2]->isChecked());
        QCOMPARE(w->cell(7, 3), QStringLiteral("点此输入"));
    }

    void twelveMarketsWriteRowsElevenAndTwelve()
    {
        TestWindow w;
        const QStringList names = marketNames("Mk", 12);
        QList<QByteArray> markets;
        for (int i = 0; i < 12; ++i)
            markets << marketJson(names[i], i == 11 ? "us" : "cn", "\"100\"", i == 11 ? "7.25" : "6.5");
        showDocument(*w, documentOf(markets));
        QCOMPARE(w->cell(0, 11), names[10]);
        QCOMPARE(w->cell(0, 12), names[11]);
        QCOMPARE(w->StringGrid1->model()->rowCount(), 10);
        // The rate panel comes from the only dollar market, in row 12.
        QCOMPARE(w->rateText(), QStringLiteral("当前汇率（美元：人民币）= 7.25"));
        QVERIFY(w->trayHint().contains(names[11] + QStringLiteral("：725")));
    }

    // Rows past the eleventh are stored apart from the rest: they read back
    // the same, keep what a shorter document leaves alone, and keep cells
    // written one by one until the document writes them again.
    void rowsPastTheEleventhReadBackAndStay()
    {
        TestWindow w;
        QStringList fourteen = marketNames("Old", 13);
        fourteen = inMemberOrder(fourteen + QStringList(QString::fromUtf16(u"币安")));
        QList<QByteArray> markets;
        for (int i = 0; i < 14; ++i)
            markets << marketJson(fourteen[i], "cn", QString::number(1000 + i));
        showDocument(*w, documentOf(markets));
        QCOMPARE(column(*w, 0, 1, 14), fourteen);
        QCOMPARE(column(*w, 1, 14, 14), QStringList(QString::fromUtf16(u"人民币")));
        QCOMPARE(w->cell(2, 13), QString::number(1012));
        QCOMPARE(w->cell(0, 15), QString());
        QCOMPARE(w->cell(7, 13), QString());

        w->setCell(7, 13, QStringLiteral("5000"));
        w->setCell(0, 14, QStringLiteral("written"));
        QCOMPARE(w->cell(7, 13), QStringLiteral("5000"));
        QCOMPARE(w->cell(0, 14), QStringLiteral("written"));

        // Twelve markets: rows 1..12 are theirs; 13 and 14 keep what they had.
        const QStringList twelve = marketNames("New", 12);
        markets.clear();
        for (const QString &name : twelve)
            markets << marketJson(name, "us", "2");
        showDocument(*w, documentOf(markets));
        QCOMPARE(column(*w, 0, 1, 13), twelve + QStringList(fourteen[12]));
        QCOMPARE(w->cell(2, 12), QStringLiteral("13")); // 2 dollars at 6.5
        QCOMPARE(w->cell(7, 13), QStringLiteral("5000"));
        QCOMPARE(w->cell(0, 14), QStringLiteral("written"));

        // Fourteen again: the document writes row 14's name over the written one.
        markets.clear();
        for (int i = 0; i < 14; ++i)
            markets << marketJson(fourteen[i], "cn", "1");
        showDocument(*w, documentOf(markets));
        QCOMPARE(w->cell(0, 14), fourteen[13]);
        QCOMPARE(w->cell(7, 13), QStringLiteral("5000"));
    }

    // Names are compared as the document sends them; bytes that are no UTF-8
    // show as U+FFFD, and two names that show the same are listed once.
    void namesThatShowTheSameAreListedOnce()
    {
        TestWindow w;
        const QByteArray bad = "{\"type\":\"cn\",\"usdcny\":6,\"now\":{\"last\":1,\"high\":1,\"low\":1,\"vol\":1}}";
        showDocument(*w, "{\"btc\":{\"\xff\":" + bad + ",\"\xfe\":" + bad + "}}");
        showDocument(*w, "{\"btc\":{\"\xef\xbf\xbd\":" + bad + ",\"\xff\":" + bad + "}}");
        QCOMPARE(listItems(w->ComboBox1), QStringList(QString(QChar(0xFFFD))));
    }

    void marketListsOfferEveryNameOnceAndKeepTheSelection()
    {
        TestWindow w;
        QCOMPARE(w->ComboBox1->count(), 0);
        const QStringList ten = marketNames("Ex", 10);
        QList<QByteArray> markets;
        for (const QString &name : ten)
            markets << marketJson(name, "us", "1");
        showDocument(*w, documentOf(markets));
        QCOMPARE(listItems(w->ComboBox1), ten);
        QCOMPARE(listItems(w->ComboBox2), ten);
        QCOMPARE(w->ComboBox1->currentIndex(), -1);
        QCOMPARE(w->ComboBox1->currentText(), QString());

        // The same document again adds nothing; a market that joins later is offered.
        w->ComboBox2->setCurrentIndex(3);
        showDocument(*w, documentOf(markets));
        markets << marketJson("Newcomer", "us", "1");
        showDocument(*w, documentOf(markets));
        QCOMPARE(listItems(w->ComboBox1), ten + QStringList("Newcomer"));
        QCOMPARE(listItems(w->ComboBox2), ten + QStringList("Newcomer"));
        QCOMPARE(w->ComboBox1->currentIndex(), -1);
        QCOMPARE(w->ComboBox2->currentIndex(), 3);
    }

    // Through the real refresh, one document after another, with the reader's
    // storage reused between them.
    void marketListsAcrossRefreshes_data()
    {
        QTest::addColumn<QList<QStringList>>("documents"); // market names as each document sends them
        QTest::addColumn<QStringList>("listed");
        const QStringList abc = inMemberOrder({"a", "b", "c"});
        QTest::newRow("same names again") << QList<QStringList> {{"a", "b", "c"}, {"c", "a", "b"}} << abc;
        QTest::newRow("a name twice in one document")
            << QList<QStringList> {{"x", "y", "x"}} << inMemberOrder({"x", "y"});
        QTest::newRow("growing") << QList<QStringList> {{"Ex1", "Ex2", "Ex3"}, {"Ex1", "Ex2", "Ex3", "Ex4", "Ex5"}}
                                 << inMemberOrder({"Ex1", "Ex2", "Ex3"}) + inMemberOrder({"Ex4", "Ex5"});
        QTest::newRow("shrinking, then a newcomer")
            << QList<QStringList> {{"a", "b", "c"}, {"b"}, {"a", "d", "b"}} << abc + QStringList("d");
        QStringList many;
        for (int i = 0; i < 40; ++i)
            many << QStringLiteral("M%1").arg(i);
        QTest::newRow("forty, then forty again with two new")
            << QList<QStringList> {many, many + QStringList {"N1", "N2"}}
            << inMemberOrder(many) + inMemberOrder({"N1", "N2"});
    }
    void marketListsAcrossRefreshes()
    {
        QFETCH(QList<QStringList>, documents);
        QFETCH(QStringList, listed);
        LoopbackServer server;
        TestWindow w(server.url());
        for (const QStringList &names : documents) {
            QList<QByteArray> markets;
            for (const QString &name : names)
                markets << marketJson(name, "us", "1");
            server.answer(200, documentOf(markets));
            w->RefreshQuotes();
            QTRY_VERIFY(statusIsStamped(*w, QStringLiteral("状态：数据分析完毕  ")));
            QStringList distinct = names;
            distinct.removeDuplicates();
            const QStringList rows = inMemberOrder(distinct);
            QCOMPARE(column(*w, 0, 1, int(rows.size())), rows);
        }
        QCOMPARE(listItems(w->ComboBox1), listed);
        QCOMPARE(listItems(w->ComboBox2), listed);
        QCOMPARE(w->ComboBox1->currentIndex(), -1);
    }

    void ratePanelStaysWithoutADollarMarket()
    {
        TestWindow w;
        showDocument(*w, documentOf({marketJson("Us", "us", "1", "6.1932")}));
        QCOMPARE(w->rateText(), QStringLiteral("当前汇率（美元：人民币）= 6.1932"));
        showDocument(*w, documentOf({marketJson("Cn", "cn", "1", "9")}));
        QCOMPARE(w->rateText(), QStringLiteral("当前汇率（美元：人民币）= 6.1932"));
    }

    void trayHintIsPlainText()
    {
        TestWindow w;
        showDocument(*w, documentOf({marketJson("<b>bold</b>", "cn", "\"1\"")}));
        QCOMPARE(w->trayHint(), QStringLiteral("最新成交价￥：\r\n<b>bold</b>：1"));
        QVERIFY(w->TrayIcon1->toolTip().contains("&lt;b&gt;bold&lt;/b&gt;"));
    }

    void refusedDocumentsLeaveTheWindowAlone_data()
    {
        QTest::addColumn<QByteArray>("body");
        QTest::newRow("not JSON") << QByteArray("<html>busy</html>");
        QTest::newRow("no btc") << QByteArray("{\"eth\":{}}");
        QTest::newRow("btc array") << QByteArray("{\"btc\":[{}]}");
        QTest::newRow("market without now") << QByteArray(
            "{\"btc\":{\"A\":{\"type\":\"us\",\"usdcny\":6,\"now\":{\"last\":1,\"high\":1,\"low\":1,\"vol\":1}},"
            "\"B\":{\"type\":\"us\",\"usdcny\":6}}}");
        QTest::newRow("comment") << QByteArray("{\"btc\":{}} // fine").prepend("/* */");
    }
    void refusedDocumentsLeaveTheWindowAlone()
    {
        QFETCH(QByteArray, body);
        LoopbackServer server;
        server.answer(200, documentOf({marketJson("Old", "us", "100", "6")}));
        TestWindow w(server.url());
        w->RefreshQuotes();
        QTRY_VERIFY(statusIsStamped(*w, QStringLiteral("状态：数据分析完毕  ")));
        const QString hint = w->trayHint();
        const QString rate = w->rateText();

        server.answer(200, body);
        w->RefreshQuotes();
        QTRY_VERIFY(statusIsStamped(*w, QStringLiteral("状态：数据格式错误，无法解析！")));
        QCOMPARE(w->cell(0, 1), QStringLiteral("Old"));
        QCOMPARE(w->cell(0, 2), QString());
        QCOMPARE(w->cell(2, 1), QStringLiteral("600"));
        QCOMPARE(w->trayHint(), hint);
        QCOMPARE(w->rateText(), rate);
        QCOMPARE(listItems(w->ComboBox1), QStringList("Old"));
        QVERIFY(MessageBox::takeShown().isEmpty());
    }

    void servedDocumentReachesTheCells()
    {
        LoopbackServer server;
        server.answer(200,
                      "  "
                          + documentOf({marketJson("Alpha", "us", "0.5", "5"),
                                        "\"Beta\":{\"type\":\"cn\",\"usdcny\":0.5,\"now\":{\"last\":\"3512\","
                                        "\"high\":3512.50,\"low\":3512.0,\"vol\":12345.67891234},"
                                        "\"time\":1765815000123}"}) // the time of its figures, as served
                          + " trailing");
        TestWindow w(server.url());
        w->RefreshQuotes();
        QTRY_VERIFY(statusIsStamped(*w, QStringLiteral("状态：数据分析完毕  ")));
        const int alpha = w->cell(0, 1) == "Alpha" ? 1 : 2;
        const int beta = 3 - alpha;
        QStringList alphaRow, betaRow;
        for (int c = 0; c <= 6; ++c) {
            alphaRow << w->cell(c, alpha);
            betaRow << w->cell(c, beta);
        }
        QCOMPARE(alphaRow, QStringList({"Alpha", "美元", "2", "0.5", "1", "1", "1"}));
        QCOMPARE(betaRow, QStringList({"Beta", "人民币", "3512", "1756", "3512.5", "3512.", "12345.67891234"}));
        QCOMPARE(w->rateText(), QStringLiteral("当前汇率（美元：人民币）= 5"));
        QVERIFY(w->trayHint().startsWith(QStringLiteral("最新成交价￥：\r\n")));
        QVERIFY(w->trayHint().contains(QStringLiteral("Beta：3512")));
        // The view shows what the cells hold.
        QCOMPARE(w->StringGrid1->model()->index(beta - 1, 4).data().toString(), QStringLiteral("3512.5"));
    }
};

QTEST_MAIN(TestShowQuotes)
#include "tst_showquotes.moc"
