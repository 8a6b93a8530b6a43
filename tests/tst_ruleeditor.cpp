/*
 * Works the alert rule editor with simulated clicks and keys, then checks the lines of the rule
 * list, the amount field and the message boxes that were raised. EditorWindow supplies three
 * markets and the steps a user takes: choose both markets, type an amount, add, select a row.
 * Expected lines are built by rule(), apart from the window's own code. Reading the recorded boxes
 * is expected to empty the record, so each check sees just those raised since the previous read.
 */
#include "support/testwindow.h"

#include <QComboBox>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QtTest>

namespace {
const QString AmountPlaceholder = QStringLiteral("（人民币）");

QString rule(int n, const QString &a, const QString &b, const QString &x)
{
    // The number goes in first, then the three texts in a single pass, so a percent sign in a
    // market name is not taken for a marker. For example 1, Alpha, Beta and 200 fill %1 to %4 in
    // that order.
    return QStringLiteral("规则%1：当“%2”高于“%3”的最新成交价“%4”时，提醒你。").arg(n).arg(a, b, x);
}

QStringList lines(TForm1 &w)
{
    QStringList l;
    for (int i = 0; i < w.ListBox1->count(); ++i)
        l << w.ListBox1->item(i)->text();
    return l;
}

QList<MessageBox::Shown> shown()
{
    return MessageBox::takeShown();
}

struct EditorWindow : TestWindow {
    EditorWindow()
    {
        // On failure QVERIFY2 marks the test failed and returns from this constructor only,
        // leaving both market lists unfilled.
        QVERIFY2(showActive(), "the main window never became active: key events would go nowhere");
        for (QComboBox *list : {form1->ComboBox1, form1->ComboBox2}) {
            list->addItems({"Alpha", "Beta", "Gamma"});
            // Adding entries to an empty combo box selects the first one; -1 restores the state
            // where no market is chosen.
            list->setCurrentIndex(-1);
        }
    }
    // Picks entry `index` of a market list with the keyboard.
    void choose(QComboBox *list, int index)
    {
        list->setFocus();
        // Home gives a fixed start whatever was chosen before, so index 1 is one Down press and
        // lands on Beta.
        QTest::keyClick(list, Qt::Key_Home);
        for (int i = 0; i < index; ++i)
            QTest::keyClick(list, Qt::Key_Down);
    }
    void typeAmount(const QString &text)
    {
        // The first click empties the placeholder. Later clicks keep the text, so further typing
        // is appended to it.
        QTest::mouseClick(form1->Edit1, Qt::LeftButton);
        QTest::keyClicks(form1->Edit1, text);
    }
    void add() { QTest::mouseClick(form1->Button1, Qt::LeftButton); }
    // Gives rule i the amount i, so after a deletion the amount still tells which rule a line came
    // from.
    void addRules(int count)
    {
        choose(form1->ComboBox1, 0);
        choose(form1->ComboBox2, 1);
        for (int i = 1; i <= count; ++i) {
            // Without this the second amount would be typed behind the first and read 12 instead
            // of 2.
            form1->Edit1->clear();
            typeAmount(QString::number(i));
            add();
        }
    }
    void select(int row)
    {
        // Item rectangles are in viewport coordinates, so the click goes to the viewport and not
        // to the list widget.
        const QRect r = form1->ListBox1->visualItemRect(form1->ListBox1->item(row));
        QTest::mouseClick(form1->ListBox1->viewport(), Qt::LeftButton, {}, r.center());
    }
};
} // namespace

class TestRuleEditor : public QObject {
    Q_OBJECT
private slots:
    void startsEmptyAndAsksForMarkets()
    {
        TestWindow w;
        QCOMPARE(w->ComboBox1->count(), 0);
        QCOMPARE(w->ComboBox1->currentIndex(), -1);
        QVERIFY(!w->ComboBox1->isEditable());
        QCOMPARE(w->Edit1->text(), AmountPlaceholder);
        QCOMPARE(w->Edit1->palette().color(QPalette::Text), QColor(Qt::gray));
        QCOMPARE(w->ListBox1->selectionMode(), QAbstractItemView::SingleSelection);
        QCOMPARE(w->Button1->text(), QStringLiteral("添加规则"));
        w->show();
        QTest::mouseClick(w->Button1, Qt::LeftButton);
        QCOMPARE(shownTexts(), QStringList("请选择市场！"));
        QCOMPARE(w->ListBox1->count(), 0);
    }

    void checksRunInOrder()
    {
        EditorWindow w;
        w.choose(w->ComboBox1, 0);
        // One market alone is not enough: the market message comes before any word about the
        // amount.
        w.add();
        QCOMPARE(shownTexts(), QStringList("请选择市场！"));
        w.choose(w->ComboBox2, 1);
        w.add();
        const auto box = shown();
        QCOMPARE(box.size(), 1);
        // The field still holds its placeholder here, which must count as no amount, just like the
        // emptied field below.
        QCOMPARE(box[0].text, QStringLiteral("你未输入差价！"));
        QCOMPARE(box[0].kind, MessageBox::Kind::Plain);
        QCOMPARE(box[0].caption, QStringLiteral("Tikvora软件"));
        QTest::mouseClick(w->Edit1, Qt::LeftButton); // empties the placeholder
        w.add();
        QCOMPARE(shownTexts(), QStringList("你未输入差价！"));
        QCOMPARE(w->ListBox1->count(), 0);
    }

    void addingBuildsExactLinesAndChangesNothingElse()
    {
        EditorWindow w;
        w.choose(w->ComboBox1, 0);
        w.choose(w->ComboBox2, 1);
        w.typeAmount("200");
        w.add();
        // A second click with the same input adds a duplicate under the next number; the fields
        // are not reset.
        w.add();
        QCOMPARE(lines(*w), QStringList({rule(1, "Alpha", "Beta", "200"), rule(2, "Alpha", "Beta", "200")}));
        // Spelled out in full once, so that a mistake in rule() cannot hide in the comparison
        // above.
        QCOMPARE(lines(*w)[0], QStringLiteral("规则1：当“Alpha”高于“Beta”的最新成交价“200”时，提醒你。"));
        QCOMPARE(w->ComboBox1->currentText(), QStringLiteral("Alpha"));
        QCOMPARE(w->ComboBox2->currentText(), QStringLiteral("Beta"));
        QCOMPARE(w->Edit1->text(), QStringLiteral("200"));
        QVERIFY(shownTexts().isEmpty());
    }

    void amountPlaceholderAndCheck()
    {
        EditorWindow w;
        QTest::mouseClick(w->Edit1, Qt::LeftButton);
        QCOMPARE(w->Edit1->text(), QString());
        QCOMPARE(w->Edit1->palette().color(QPalette::Text), QColor(Qt::black));
        QTest::keyClicks(w->Edit1, "12");
        QTest::mouseClick(w->Edit1, Qt::LeftButton); // a later click changes nothing
        QCOMPARE(w->Edit1->text(), QStringLiteral("12"));
        // One wrong character empties the whole field, 12 included, and the message ends with that
        // character.
        QTest::keyClicks(w->Edit1, "a");
        QCOMPARE(shownTexts(), QStringList("你的输入有误，请输入纯数字，单位是人民币。 a"));
        QCOMPARE(w->Edit1->text(), QString());
        QTest::keyClicks(w->Edit1, "7");
        QTest::keyClick(w->Edit1, Qt::Key_Backspace);
        QCOMPARE(w->Edit1->text(), QString());
        QVERIFY(shownTexts().isEmpty());
    }

    void deleteAsksAndRenumbers()
    {
        EditorWindow w;
        QTest::mouseClick(w->Button2, Qt::LeftButton); // empty list: nothing at all
        QVERIFY(shownTexts().isEmpty());

        w.addRules(4);
        // Four rules exist but none is selected, which brings a message, unlike the silent click
        // on the empty list.
        QTest::mouseClick(w->Button2, Qt::LeftButton);
        QCOMPARE(shownTexts(), QStringList("没有选择任何规则！"));

        w.select(1);
        // The answer must be set before the click, since the question is asked while the click is
        // handled.
        MessageBox::setNextAnswer(MessageBox::Answer::Cancel);
        QTest::mouseClick(w->Button2, Qt::LeftButton);
        const auto question = shown();
        QCOMPARE(question.size(), 1);
        QCOMPARE(question[0].kind, MessageBox::Kind::Question);
        QCOMPARE(question[0].caption, QStringLiteral("提示"));
        QCOMPARE(question[0].text, QStringLiteral("确定要删除此规则吗？"));
        QCOMPARE(w->ListBox1->count(), 4);

        MessageBox::setNextAnswer(MessageBox::Answer::Ok);
        // Row 1 is not selected again: cancelling has to keep the selection for this click to
        // delete it.
        QTest::mouseClick(w->Button2, Qt::LeftButton);
        QCOMPARE(
            lines(*w),
            QStringList({rule(1, "Alpha", "Beta", "1"), rule(2, "Alpha", "Beta", "3"), rule(3, "Alpha", "Beta", "4")}));
        // With no row left selected, another click on delete cannot take the neighbour that moved
        // up.
        QVERIFY(w->ListBox1->selectedItems().isEmpty());
    }

    void renumberingAcrossTwelveRules()
    {
        EditorWindow w;
        // Twelve rules make the numbers change width: rule 10 with amount 10 becomes rule 9, and
        // its amount must stay 10.
        w.addRules(12);
        w.select(0);
        QTest::mouseClick(w->Button2, Qt::LeftButton);
        const QStringList after = lines(*w);
        QCOMPARE(after.size(), 11);
        // Row k now holds the former rule k + 2: row 0 is rule 1 with amount 2.
        for (int k = 0; k < 11; ++k)
            QCOMPARE(after[k], rule(k + 1, "Alpha", "Beta", QString::number(k + 2)));
        // Rule 12 with amount 12 became rule 11, amount still 12.
        QCOMPARE(after[10], QStringLiteral("规则11：当“Alpha”高于“Beta”的最新成交价“12”时，提醒你。"));
    }

    void clearRemovesAllWithoutAsking()
    {
        EditorWindow w;
        w.addRules(3);
        QTest::mouseClick(w->Button3, Qt::LeftButton);
        QCOMPARE(w->ListBox1->count(), 0);
        QVERIFY(shownTexts().isEmpty());
        // Clearing leaves the markets and the last amount, 3, in the fields, and numbering starts
        // again at 1.
        w.add();
        QCOMPARE(lines(*w), QStringList(rule(1, "Alpha", "Beta", "3")));
    }
};

QTEST_MAIN(TestRuleEditor)
#include "tst_ruleeditor.moc"
