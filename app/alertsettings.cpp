// The main window's alert settings: threshold cells and monitor switches, the alert choices, and the alert they raise.
#include "app/bitform.h"
#include "app/formparts.h"
#include "app/guarded.h"
#include "alerts/alertevaluation.h"
#include "alerts/soundplayer.h"
#include "app/warningform.h"
#include "app/messagebox.h"

#include <QCheckBox>
#include <QGroupBox>
#include <QLineEdit>
#include <QPushButton>

namespace App {

using namespace FormParts;

void TForm1::buildAlertChoices()
{
    QWidget *g = GroupBox2;
    Label5 = label(g, "Label5", QStringLiteral("弹窗提醒："), {16, 24, 60, 13});
    Label6 = label(g, "Label6", QStringLiteral("声音提醒："), {16, 53, 60, 13});
    Label7 = label(g, "Label7", QStringLiteral("声音地址："), {16, 83, 60, 13});
    CheckBox11 = named(new QCheckBox(QStringLiteral("启用"), g), "CheckBox11");
    CheckBox11->setGeometry(82, 22, 73, 17);
    CheckBox12 = named(new QCheckBox(QStringLiteral("启用"), g), "CheckBox12");
    CheckBox12->setGeometry(82, 50, 65, 17);
    Edit2 = named(new QLineEdit(SoundPlaceholder, g), "Edit2");
    Edit2->setGeometry(80, 80, 97, 21);
    Edit2->setAccessibleName(QStringLiteral("声音文件"));
    Edit2->setReadOnly(true);
    Button4 = named(new QPushButton(QStringLiteral("关闭声音"), g), "Button4");
    Button4->setGeometry(80, 108, 97, 25);
    QWidget::setTabOrder(CheckBox11, CheckBox12);
    QWidget::setTabOrder(CheckBox12, Edit2);
    QWidget::setTabOrder(Edit2, Button4);
    Edit2->installEventFilter(this);
    connect(Button4, &QPushButton::clicked, this, [this] { runGuarded([&] { Button4Click(); }); });
}

void TForm1::setSoundPlayer(Alerts::SoundPlayer *player)
{
    delete MediaPlayer1;
    MediaPlayer1 = player;
    player->setParent(this);
    connect(MediaPlayer1, &Alerts::SoundPlayer::notify, this, [this] { runGuarded([&] { MediaPlayer1Notify(); }); });
}

void TForm1::RaiseAlert()
{
    if (CheckBox11->isChecked() && Form2)
        Form2->showAlert();
    if (CheckBox12->isChecked() && Edit2->text() != SoundPlaceholder) {
        MediaPlayer1->setFileName(Edit2->text());
        MediaPlayer1->open();
        MediaPlayer1->play();
    }
}

void TForm1::MediaPlayer1Notify()
{
    if (!MediaPlayer1->isOpen() || MediaPlayer1->mode() != Alerts::PlayerMode::Open)
        return;
    if (MediaPlayer1->position() == MediaPlayer1->length()) {
        MediaPlayer1->rewind();
        MediaPlayer1->play();
    }
}

void TForm1::Button4Click()
{
    if (MediaPlayer1->isOpen() && MediaPlayer1->mode() == Alerts::PlayerMode::Playing)
        MediaPlayer1->close();
}

void TForm1::Edit2Click()
{
    const QString chosen = m_platform.chooseSoundFile(this, OpenDialog1);
    if (chosen.isEmpty())
        return;
    OpenDialog1.fileName = chosen;
    Edit2->setText(chosen);
    // The sound stack is loaded now, so that the first alert's sound starts at once.
    MediaPlayer1->prepare();
}

void TForm1::StringGrid1SelectCell(int column, int row)
{
    QuoteGridView::Options options = StringGrid1->options();
    if (QuoteTableModel::isThresholdColumn(column)) {
        StringGrid1->setOptions(options |= QuoteGridView::Editing);
        StringGrid1->setOptions(options |= QuoteGridView::AlwaysShowEditor);
        if (m_table->cell(column, row) == thresholdPlaceholder())
            m_table->setCell(column, row, QString());
    } else {
        StringGrid1->setOptions(options &= ~QuoteGridView::Options(QuoteGridView::Editing));
        StringGrid1->setOptions(options &= ~QuoteGridView::Options(QuoteGridView::AlwaysShowEditor));
    }
    if (column == Common::QuoteColumn::Monitor && row >= 1 && row <= MonitorChecks.size()) {
        QCheckBox *box = MonitorChecks[row - 1];
        box->setChecked(!box->isChecked());
    }
}

bool TForm1::lastCharacterRejected(const QString &text, const QString &message)
{
    if (text.isEmpty() || lastIsAsciiDigit(text) || m_checkingInput)
        return false;
    // While the box is open the editor may hand its text back: that is not checked twice.
    m_checkingInput = true;
    MessageBox::plain(message + text.back());
    m_checkingInput = false;
    return true;
}

void TForm1::StringGrid1SetEditText(int column, int row, const QString &)
{
    if (!QuoteTableModel::isThresholdColumn(column))
        return;
    if (lastCharacterRejected(m_table->cell(column, row), ThresholdMessage))
        m_table->setCell(column, row, QString());
}

} // namespace App
