#include "support/testwindow.h"

#include <QCheckBox>
#include <QClipboard>
#include <QLineEdit>
#include <QtTest>

namespace {
const QString Placeholder = QStringLiteral("点此输入");
const QString Rejected = QStringLiteral("你的输入有误，请输入纯数字，单位是人民币。 + ");

QPoint cellCentre(TForm1 &w, int column, int row)
{
    return w.StringGrid1->visualRect(w.StringGrid1->model()->index(row - 1, column)).center();
}

void clickCell(TForm1 &w, int column, int row, int xOffset = 0)
{
    QPoint at = cellCentre(w, column, row);
    if (xOffset)
        at.setX(w.StringGrid1->visualRect(w.StringGrid1->model()->index(row - 1, column)).left() + xOffset);
    QTest::mouseClick(w.StringGrid1->viewport(), Qt::LeftButton, {}, at);
}

QLineEdit *editor(TForm1 &w)
{
    return qobject_cast<QLineEdit *>(w.StringGrid1->openEditor());
}

void type(QWidget *target, const QString &text)
{
    for (QChar c : text)
        QTest::sendKeyEvent(QTest::Click, target, Qt::Key_unknown, QString(c), Qt::NoModifier);
}

struct ShownWindow : TestWindow {
    ShownWindow() { QVERIFY2(showActive(), "the main window never became active: key events would go nowhere"); }
};
} // namespace

class TestThresholdCells : public QObject {
    Q_OBJECT
private slots:
    void firstSelectionClearsThePlaceholderForGood()
    {
        ShownWindow w;
        clickCell(*w, 7, 1);
        QCOMPARE(w->cell(7, 1), QString());
        QVERIFY(editor(*w));
        QCOMPARE(editor(*w)->text(), QString());
        QCOMPARE(w->StringGrid1->options(), QuoteGridView::Editing | QuoteGridView::AlwaysShowEditor);
        clickCell(*w, 0, 1);
        QVERIFY(!editor(*w));
        QCOMPARE(w->StringGrid1->options(), QuoteGridView::Options());
        QCOMPARE(w->cell(7, 1), QString());
        // Other cells keep their placeholder until they are selected.
        QCOMPARE(w->cell(8, 1), Placeholder);
        QCOMPARE(w->cell(7, 2), Placeholder);
        QVERIFY(shownTexts().isEmpty());
    }

    void digitsAreKeptAndALetterEmptiesTheCell()
    {
        ShownWindow w;
        clickCell(*w, 7, 1);
        type(editor(*w), "8000");
        QCOMPARE(w->cell(7, 1), QStringLiteral("8000"));
        QVERIFY(shownTexts().isEmpty());
        type(editor(*w), "a");
        QCOMPARE(shownTexts(), QStringList(Rejected + "a"));
        QCOMPARE(w->cell(7, 1), QString());
        QCOMPARE(editor(*w)->text(), QString());
    }

    void rejectedLastCharacters_data()
    {
        QTest::addColumn<QString>("character");
        QTest::newRow("decimal point") << ".";
        QTest::newRow("minus") << "-";
        QTest::newRow("blank") << " ";
        QTest::newRow("full-width zero") << QString(QChar(0xFF10));
        QTest::newRow("full-width nine") << QString(QChar(0xFF19));
    }
    void rejectedLastCharacters()
    {
        QFETCH(QString, character);
        ShownWindow w;
        clickCell(*w, 8, 3);
        type(editor(*w), "12" + character);
        QCOMPARE(shownTexts(), QStringList(Rejected + character));
        QCOMPARE(w->cell(8, 3), QString());
    }

    void pastedTextIsCheckedByItsLastCharacterOnly()
    {
        ShownWindow w;
        clickCell(*w, 7, 2);
        QGuiApplication::clipboard()->setText(QStringLiteral("12a3"));
        QTest::keyClick(editor(*w), Qt::Key_V, Qt::ControlModifier);
        QCOMPARE(w->cell(7, 2), QStringLiteral("12a3"));
        QVERIFY(shownTexts().isEmpty());
    }

    void deletingToEmptyShowsNothing()
    {
        ShownWindow w;
        clickCell(*w, 7, 1);
        type(editor(*w), "5");
        QTest::keyClick(editor(*w), Qt::Key_Backspace);
        QCOMPARE(w->cell(7, 1), QString());
        QVERIFY(shownTexts().isEmpty());
    }

    void selectingASetThresholdKeepsItAllSelected()
    {
        ShownWindow w;
        w->setCell(8, 4, QStringLiteral("9000"));
        clickCell(*w, 8, 4);
        QVERIFY(editor(*w));
        QCOMPARE(editor(*w)->text(), QStringLiteral("9000"));
        QCOMPARE(editor(*w)->selectedText(), QStringLiteral("9000"));
        type(editor(*w), "7");
        QCOMPARE(w->cell(8, 4), QStringLiteral("7"));
    }

    void editorHandsItsTextBackWhenLeft()
    {
        ShownWindow w;
        clickCell(*w, 7, 1);
        type(editor(*w), "123");
        clickCell(*w, 8, 1);
        QCOMPARE(w->cell(7, 1), QStringLiteral("123"));
        QCOMPARE(w->cell(8, 1), QString());
        QVERIFY(editor(*w));
        QVERIFY(shownTexts().isEmpty());
    }

    void priceColumnsCannotBeEdited()
    {
        ShownWindow w;
        w->setCell(2, 1, QStringLiteral("900"));
        for (int c : {0, 2, 6, 9}) {
            clickCell(*w, c, 1, 3);
            QVERIFY(!editor(*w));
            QTest::keyClicks(w->StringGrid1, "5");
            QTest::mouseDClick(w->StringGrid1->viewport(), Qt::LeftButton, {}, cellCentre(*w, c, 1));
            QVERIFY(!editor(*w));
        }
        QCOMPARE(w->cell(2, 1), QStringLiteral("900"));
        QCOMPARE(w->cell(0, 1), QString());
    }

    void clicksAndArrowKeysInColumnNineFlipSwitches()
    {
        ShownWindow w;
        clickCell(*w, 9, 2, 4); // beside the check box
        QVERIFY(w->MonitorChecks[1]->isChecked());
        clickCell(*w, 9, 2, 4); // the current cell again
        QVERIFY(!w->MonitorChecks[1]->isChecked());
        QTest::keyClick(w->StringGrid1, Qt::Key_Down);
        QTest::keyClick(w->StringGrid1, Qt::Key_Down);
        QVERIFY(w->MonitorChecks[2]->isChecked());
        QVERIFY(w->MonitorChecks[3]->isChecked());
        QVERIFY(!w->MonitorChecks[1]->isChecked());
        QCOMPARE(w->StringGrid1->currentIndex().row(), 3);
        // Moving out of column 9 flips nothing.
        QTest::keyClick(w->StringGrid1, Qt::Key_Left);
        QVERIFY(w->MonitorChecks[3]->isChecked());
    }

    void clickOnTheCheckBoxFlipsOnceAndLeavesTheCurrentCell()
    {
        ShownWindow w;
        clickCell(*w, 3, 5);
        const QModelIndex current = w->StringGrid1->currentIndex();
        QTest::mouseClick(w->MonitorChecks[6], Qt::LeftButton);
        QVERIFY(w->MonitorChecks[6]->isChecked());
        QCOMPARE(w->StringGrid1->currentIndex(), current);
        QTest::mouseClick(w->MonitorChecks[6], Qt::LeftButton);
        QVERIFY(!w->MonitorChecks[6]->isChecked());
    }
};

QTEST_MAIN(TestThresholdCells)
#include "tst_thresholdcells.moc"
