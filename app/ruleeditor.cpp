// The spread rule editor of the main window: adding, deleting and clearing rules, and the amount edit.
#include "app/bitform.h"
#include "app/formparts.h"
#include "app/guarded.h"
#include "alerts/ruleline.h"
#include "app/messagebox.h"

#include <QComboBox>
#include <QGroupBox>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>

namespace App {

using namespace FormParts;

void TForm1::buildRuleEditor()
{
    QWidget *g = GroupBox1;
    Label1 = label(g, "Label1", QStringLiteral("当"), {16, 26, 12, 13});
    ComboBox1 = named(new QComboBox(g), "ComboBox1");
    ComboBox1->setGeometry(34, 24, 110, 21);
    ComboBox1->setAccessibleName(QStringLiteral("市场A"));
    ComboBox1->setAccessibleDescription(QStringLiteral("较高的市场"));
    Label2 = label(g, "Label2", QStringLiteral("高于"), {160, 26, 24, 13});
    ComboBox2 = named(new QComboBox(g), "ComboBox2");
    ComboBox2->setGeometry(190, 24, 110, 21);
    ComboBox2->setAccessibleName(QStringLiteral("市场B"));
    ComboBox2->setAccessibleDescription(QStringLiteral("较低的市场"));
    Label3 = label(g, "Label3", QStringLiteral("的最新成交价"), {312, 26, 72, 13});
    Edit1 = named(new QLineEdit(AmountPlaceholder, g), "Edit1");
    Edit1->setGeometry(392, 24, 65, 21);
    Edit1->setAccessibleName(QStringLiteral("差价金额（人民币）"));
    Edit1->setFont(tahoma11());
    QPalette grey = Edit1->palette();
    grey.setColor(QPalette::Text, Qt::gray);
    Edit1->setPalette(grey);
    Label4 = label(g, "Label4", QStringLiteral("时提醒你。"), {464, 26, 60, 13});
    Button1 = named(new QPushButton(QStringLiteral("添加规则"), g), "Button1");
    Button1->setGeometry(527, 16, 73, 34);
    Button2 = named(new QPushButton(QStringLiteral("删除规则"), g), "Button2");
    Button2->setGeometry(527, 56, 73, 32);
    Button3 = named(new QPushButton(QStringLiteral("清空规则"), g), "Button3");
    Button3->setGeometry(527, 94, 73, 33);
    ListBox1 = named(new QListWidget(g), "ListBox1");
    ListBox1->setGeometry(16, 51, 505, 78);
    ListBox1->setAccessibleName(QStringLiteral("差价提醒规则"));
    ListBox1->setSelectionMode(QAbstractItemView::SingleSelection);
    ListBox1->setSortingEnabled(false);
    ListBox1->setUniformItemSizes(true);

    QWidget::setTabOrder(ComboBox1, ComboBox2);
    QWidget::setTabOrder(ComboBox2, Edit1);
    QWidget::setTabOrder(Edit1, Button1);
    QWidget::setTabOrder(Button1, Button2);
    QWidget::setTabOrder(Button2, Button3);
    QWidget::setTabOrder(Button3, ListBox1);

    connect(Button1, &QPushButton::clicked, this, [this] { runGuarded([&] { Button1Click(); }); });
    connect(Button2, &QPushButton::clicked, this, [this] { runGuarded([&] { Button2Click(); }); });
    connect(Button3, &QPushButton::clicked, this, [this] { runGuarded([&] { Button3Click(); }); });
    // Connected after the initial text, which raises no change event.
    connect(Edit1, &QLineEdit::textChanged, this, [this] { runGuarded([&] { Edit1Change(); }); });
    Edit1->installEventFilter(this);
}

void TForm1::Button1Click()
{
    if (ComboBox1->currentText().isEmpty() || ComboBox2->currentText().isEmpty()) {
        MessageBox::plain(QStringLiteral("请选择市场！"));
        return;
    }
    if (Edit1->text().isEmpty() || Edit1->text() == AmountPlaceholder) {
        MessageBox::plain(QStringLiteral("你未输入差价！"));
        return;
    }
    ListBox1->addItem(
        Alerts::ruleLine(ListBox1->count() + 1, ComboBox1->currentText(), ComboBox2->currentText(), Edit1->text()));
}

void TForm1::Button2Click()
{
    if (ListBox1->count() == 0)
        return;
    const QModelIndexList selected = ListBox1->selectionModel()->selectedRows();
    if (selected.isEmpty()) {
        MessageBox::plain(QStringLiteral("没有选择任何规则！"));
        return;
    }
    // The box blocks nothing: the line to delete is the one selected now.
    const int i = selected.first().row();
    MessageBox::askOkCancel(QStringLiteral("确定要删除此规则吗？"), QStringLiteral("提示"), this,
                            [this, i](MessageBox::Answer answer) {
                                if (answer == MessageBox::Answer::Ok)
                                    runGuarded([&] { deleteRuleLine(i); });
                            });
}

void TForm1::deleteRuleLine(int i)
{
    // The list may have changed while the question was open (cleared, or a
    // line deleted through another question): an index past its end names
    // no line any more.
    if (i >= ListBox1->count())
        return;
    delete ListBox1->takeItem(i);
    for (int k = i; k < ListBox1->count(); ++k)
        ListBox1->item(k)->setText(Alerts::renumberedRuleLine(ListBox1->item(k)->text(), k));
    ListBox1->clearSelection();
    ListBox1->setCurrentRow(-1);
}

void TForm1::Button3Click()
{
    if (ListBox1->count() > 0)
        ListBox1->clear();
}

void TForm1::Edit1Click()
{
    if (Edit1->text() != AmountPlaceholder)
        return;
    Edit1->setText(QString());
    QPalette black = Edit1->palette();
    black.setColor(QPalette::Text, Qt::black);
    Edit1->setPalette(black);
}

void TForm1::Edit1Change()
{
    if (lastCharacterRejected(Edit1->text(), AmountMessage))
        Edit1->setText(QString());
}

} // namespace App
