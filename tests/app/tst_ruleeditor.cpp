#include "support/loopbackserver.h"
#include "support/testwindow.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QMessageBox>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QtTest>

namespace {
const QString AmountPlaceholder = QStringLiteral("（人民币）");

QString rule(int n, const QString &a, const QString &b, const QString &x)
{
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

// The delete question as the program shows it, when one is open.
QMessageBox *openQuestion()
{
    for (QWidget *w : QApplication::topLevelWidgets()) {
        auto *box = qobject_cast<QMessageBox *>(w);
        if (box && box->isVisible() && box->text() == QStringLiteral("确定要删除此规则吗？"))
            return box;
    }
    return nullptr;
}

// A click as the window system delivers it, to the window, which the click
// brings to the front: one that a modal box blocks never arrives.
void clickAsUser(QWidget *target, QPoint at)
{
    QWidget *top = target->window();
    top->activateWindow();
    // Let the activation arrive before the click, as it does with a window manager.
    QTest::qWait(50);
    QTest::mouseClick(top->windowHandle(), Qt::LeftButton, {}, target->mapTo(top, at));
}
void typeAsUser(QWidget *target, const QString &text)
{
    for (QChar c : text)
        QTest::sendKeyEvent(QTest::Click, target->window()->windowHandle(), Qt::Key(c.unicode()), QString(c),
                            Qt::NoModifier);
}

void clickCell(TForm1 &w, int column, int row)
{
    const QRect cell = w.StringGrid1->visualRect(w.StringGrid1->model()->index(row - 1, column));
    clickAsUser(w.StringGrid1->viewport(), cell.center());
}

// Alpha is 200 yuan and Beta 100: a rule "Alpha above Beta by more than 1" holds.
const QByteArray AlphaOverBeta
    = "{\"btc\":{"
      "\"Alpha\":{\"type\":\"us\",\"usdcny\":1,\"now\":{\"last\":200,\"high\":1,\"low\":1,\"vol\":1}},"
      "\"Beta\":{\"type\":\"us\",\"usdcny\":1,\"now\":{\"last\":100,\"high\":1,\"low\":1,\"vol\":1}}}}";

struct EditorWindow : TestWindow {
    EditorWindow()
    {
        QVERIFY2(showActive(), "the main window never became active: key events would go nowhere");
        for (QComboBox *list : {form1->ComboBox1, form1->ComboBox2}) {
            list->addItems({"Alpha", "Beta", "Gamma"});
            list->setCurrentIndex(-1);
        }
    }
    // Picks entry `index` of a market list with the keyboard.
    void choose(QComboBox *list, int index)
    {
        list->setFocus();
        QTest::keyClick(list, Qt::Key_Home);
        for (int i = 0; i < index; ++i)
            QTest::keyClick(list, Qt::Key_Down);
    }
    void typeAmount(const QString &text)
    {
        QTest::mouseClick(form1->Edit1, Qt::LeftButton);
        QTest::keyClicks(form1->Edit1, text);
    }
    void add() { QTest::mouseClick(form1->Button1, Qt::LeftButton); }
    void addRules(int count)
    {
        choose(form1->ComboBox1, 0);
        choose(form1->ComboBox2, 1);
        for (int i = 1; i <= count; ++i) {
            form1->Edit1->clear();
            typeAmount(QString::number(i));
            add();
        }
    }
    void select(int row)
    {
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
        w.add();
        QCOMPARE(shownTexts(), QStringList("请选择市场！"));
        w.choose(w->ComboBox2, 1);
        w.add();
        const auto box = shown();
        QCOMPARE(box.size(), 1);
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
        w.add();
        QCOMPARE(lines(*w), QStringList({rule(1, "Alpha", "Beta", "200"), rule(2, "Alpha", "Beta", "200")}));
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
        QTest::mouseClick(w->Button2, Qt::LeftButton);
        QCOMPARE(shownTexts(), QStringList("没有选择任何规则！"));

        w.select(1);
        MessageBox::setNextAnswer(MessageBox::Answer::Cancel);
        QTest::mouseClick(w->Button2, Qt::LeftButton);
        const auto question = shown();
        QCOMPARE(question.size(), 1);
        QCOMPARE(question[0].kind, MessageBox::Kind::Question);
        QCOMPARE(question[0].caption, QStringLiteral("提示"));
        QCOMPARE(question[0].text, QStringLiteral("确定要删除此规则吗？"));
        QCOMPARE(w->ListBox1->count(), 4);

        MessageBox::setNextAnswer(MessageBox::Answer::Ok);
        QTest::mouseClick(w->Button2, Qt::LeftButton);
        QCOMPARE(
            lines(*w),
            QStringList({rule(1, "Alpha", "Beta", "1"), rule(2, "Alpha", "Beta", "3"), rule(3, "Alpha", "Beta", "4")}));
        QVERIFY(w->ListBox1->selectedItems().isEmpty());
    }

    // The question blocks nothing: with it open the user edits a threshold,
    // switches the popup on, and a refresh raises the alert of a listed rule;
    // then OK deletes the line that was selected when the question opened.
    void windowStaysUsableWhileTheDeleteQuestionIsOpen()
    {
        LoopbackServer server;
        server.answer(200, AlphaOverBeta);
        EditorWindow w;
        w->fetcher()->setUrl(server.url());
        w.addRules(3);
        w.select(1);
        MessageBox::setShowQuestions(true);
        QTest::mouseClick(w->Button2, Qt::LeftButton);
        QMessageBox *question = openQuestion();
        QVERIFY(question);
        QCOMPARE(question->windowTitle(), QStringLiteral("提示"));
        QVERIFY(!question->parentWidget());
        QCOMPARE(question->icon(), QMessageBox::NoIcon);

        clickCell(*w, 7, 1);
        QCOMPARE(w->cell(7, 1), QString());
        QTRY_VERIFY(w->StringGrid1->openEditor());
        typeAsUser(w->StringGrid1->openEditor(), "8000");
        QCOMPARE(w->cell(7, 1), QStringLiteral("8000"));
        clickAsUser(w->CheckBox11, QPoint(5, w->CheckBox11->height() / 2));
        QVERIFY(w->CheckBox11->isChecked());
        w->RefreshQuotes();
        QTRY_VERIFY(statusIsStamped(*w, QStringLiteral("状态：达到提醒条件！  ")));
        QVERIFY(w.form2->isVisible());
        QCOMPARE(openQuestion(), question);
        QCOMPARE(w->ListBox1->count(), 3);

        QTest::mouseClick(question->button(QMessageBox::Ok), Qt::LeftButton);
        QCOMPARE(lines(*w), QStringList({rule(1, "Alpha", "Beta", "1"), rule(2, "Alpha", "Beta", "3")}));
        QVERIFY(w->ListBox1->selectedItems().isEmpty());
        QTRY_VERIFY(!openQuestion());
        QCOMPARE(shown().size(), 1); // the question, and no error box
    }

    // The list was cleared and a new rule added while the question was open:
    // the index taken names no line any more, and OK deletes nothing.
    void questionForALineThatIsGoneDeletesNothing()
    {
        EditorWindow w;
        w.addRules(2);
        w.select(1);
        MessageBox::setShowQuestions(true);
        QTest::mouseClick(w->Button2, Qt::LeftButton);
        QMessageBox *question = openQuestion();
        QVERIFY(question);
        QTest::mouseClick(w->Button3, Qt::LeftButton);
        QCOMPARE(w->ListBox1->count(), 0);
        w.add();
        QTest::mouseClick(question->button(QMessageBox::Ok), Qt::LeftButton);
        QCOMPARE(lines(*w), QStringList(rule(1, "Alpha", "Beta", "2")));
        QCOMPARE(shown().size(), 1); // the question, and no error box
        QCOMPARE(MessageBox::openErrorBoxCount(), 0);
    }

    // Closing the main window with the question open ends the program; the
    // question goes with it, as if cancelled.
    void closingTheMainWindowWithTheQuestionOpenEndsTheProgram()
    {
        EditorWindow w;
        QApplication::setQuitOnLastWindowClosed(false);
        w.addRules(1);
        w.select(0);
        MessageBox::setShowQuestions(true);
        QTest::mouseClick(w->Button2, Qt::LeftButton);
        QVERIFY(openQuestion());
        QMetaObject::invokeMethod(w.form1.get(), &QWidget::close, Qt::QueuedConnection);
        QTimer::singleShot(5000, [] { QCoreApplication::exit(1); });
        QCOMPARE(QCoreApplication::exec(), 0);
        QTRY_VERIFY(!openQuestion());
        QCOMPARE(w->ListBox1->count(), 1);
    }

    void renumberingAcrossTwelveRules()
    {
        EditorWindow w;
        w.addRules(12);
        w.select(0);
        QTest::mouseClick(w->Button2, Qt::LeftButton);
        const QStringList after = lines(*w);
        QCOMPARE(after.size(), 11);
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
        w.add();
        QCOMPARE(lines(*w), QStringList(rule(1, "Alpha", "Beta", "3")));
    }
};

QTEST_MAIN(TestRuleEditor)
#include "tst_ruleeditor.moc"
