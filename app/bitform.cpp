#include "app/bitform.h"
#include "app/quotecolumnlayout.h"
#include "common/clock.h"
#include "alerts/alertevaluation.h"
#include "alerts/ruleline.h"
#include "alerts/soundplayer.h"
#include "alerts/warningform.h"
#include "app/apptitle.h"
#include "app/guarded.h"
#include "common/errors.h"
#include "app/messagebox.h"
#include "app/timestamp.h"
#include "app/windowaccessibility.h"
#include "quotes/quotefetcher.h"
#include "quotes/quoterows.h"

#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QGroupBox>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QLocale>
#include <QMouseEvent>
#include <QPushButton>
#include <QScreen>
#include <QStatusBar>
#include <QStyleOptionButton>
#include <QStylePainter>
#include <QSystemTrayIcon>
#include <QTextDocument>
#include <QTimer>

namespace {
const QString AmountPlaceholder = QStringLiteral("（人民币）");
const QString SoundPlaceholder = QStringLiteral("点此选择");
const QString ThresholdMessage = QStringLiteral("你的输入有误，请输入纯数字，单位是人民币。 + ");
const QString AmountMessage = QStringLiteral("你的输入有误，请输入纯数字，单位是人民币。 ");
constexpr int FirstInterval = 500;
constexpr int RefreshInterval = 30000;

QFont tahoma11()
{
    QFont font(QStringLiteral("Tahoma"));
    font.setPixelSize(11);
    return font;
}

template<typename W> W *named(W *widget, const char *name)
{
    widget->setObjectName(QLatin1String(name));
    return widget;
}

QLabel *label(QWidget *parent, const char *name, const QString &text, const QRect &geometry)
{
    auto *l = named(new QLabel(text, parent), name);
    l->setTextFormat(Qt::PlainText);
    l->setGeometry(geometry);
    return l;
}

// A monitor switch: just the box, drawn to fill its 13×13 place over the grid.
class MonitorCheck : public QCheckBox {
public:
    using QCheckBox::QCheckBox;

protected:
    void paintEvent(QPaintEvent *) override
    {
        QStylePainter painter(this);
        QStyleOptionButton option;
        initStyleOption(&option);
        option.rect = rect();
        painter.drawPrimitive(QStyle::PE_IndicatorCheckBox, option);
    }
    bool hitButton(const QPoint &pos) const override { return rect().contains(pos); }
};

bool lastIsAsciiDigit(const QString &text)
{
    const char16_t c = text.back().unicode();
    return c >= u'0' && c <= u'9';
}
} // namespace

TForm1::TForm1(QWidget *parent)
    : QWidget(parent,
              Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint
                  | Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint),
      m_table(new QuoteTableModel(this)), m_fetcher(new QuoteFetcher(this))
{
    installWindowAccessibility();
    setObjectName(QStringLiteral("Form1"));
    setWindowTitle(QStringLiteral("Tikvora软件V1.5"));
    setWindowIcon(QIcon(QStringLiteral(":/tikvora.png")));
    setFont(tahoma11());
    setFixedSize(837, 514);

    // Controls in their creation order.
    StringGrid1 = new QuoteGridView(m_table, this);
    StringGrid1->setGeometry(8, 5, 819, 281);
    connect(StringGrid1, &QuoteGridView::selectCell, this,
            [this](int c, int r) { runGuarded([&] { StringGrid1SelectCell(c, r); }); });
    connect(StringGrid1, &QuoteGridView::editTextSet, this,
            [this](int c, int r, const QString &v) { runGuarded([&] { StringGrid1SetEditText(c, r, v); }); });

    GroupBox1 = named(new QGroupBox(QStringLiteral("差价提醒设置（搬砖必备）"), this), "GroupBox1");
    GroupBox1->setGeometry(8, 290, 617, 138);
    GroupBox2 = named(new QGroupBox(QStringLiteral("提醒方式设置"), this), "GroupBox2");
    GroupBox2->setGeometry(632, 290, 193, 138);
    buildRuleEditor();
    buildAlertChoices();

    StatusBar1 = named(new QStatusBar(this), "StatusBar1");
    StatusBar1->setSizeGripEnabled(false);
    m_statusPanel = label(StatusBar1, "StatusPanel0", QStringLiteral("状态：准备就绪"), {});
    m_statusPanel->setFixedWidth(250);
    m_ratePanel = label(StatusBar1, "StatusPanel1", QStringLiteral("当前汇率（美元：人民币）= X"), {});
    m_ratePanel->setFixedWidth(210);
    StatusBar1->addWidget(m_statusPanel);
    StatusBar1->addWidget(m_ratePanel);

    setSoundPlayer(new MediaSoundPlayer);

    Timer1 = named(new QTimer(this), "Timer1");
    Timer1->setInterval(FirstInterval);
    connect(Timer1, &QTimer::timeout, this, [this] { Timer1Timer(); });
    connect(m_fetcher, &QuoteFetcher::transferFailed, this,
            [this] { setStatus(QStringLiteral("状态：网络异常，获取数据失败！")); });
    connect(m_fetcher, &QuoteFetcher::finished, this, &TForm1::quoteTextArrived);

    OpenDialog1.title = QStringLiteral("请选择一个声音文件");
    OpenDialog1.filter = QStringLiteral("*.mp3;;*.wav");
    OpenDialog1.selectedFilter = QStringLiteral("*.mp3");

    TrayIcon1 = named(new QSystemTrayIcon(windowIcon(), this), "TrayIcon1");
    setTrayHint(QStringLiteral("Tikvora"));
    connect(TrayIcon1, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
        if (reason == QSystemTrayIcon::Trigger)
            runGuarded([&] { TrayIcon1Click(); });
    });
    TrayIcon1->show();

    runGuarded([this] { FormCreate(); });
    Timer1->start();
}

TForm1::~TForm1() = default;

// --- start-up and window ---------------------------------------------------

void TForm1::FormCreate()
{
    SetupQuoteGrid();
    setOuterHeight(486);
}

void TForm1::setOuterHeight(int height)
{
    m_outerHeight = height;
    const int frame = frameGeometry().height() - geometry().height();
    setFixedHeight(height - frame);
}

void TForm1::SetupQuoteGrid()
{
    for (int c = 0; c < QuoteColumn::Count; ++c)
        m_table->setCell(c, 0, QString::fromUtf16(quoteColumnLayout[size_t(c)].header));
    for (int c = 0; c < QuoteColumn::Count; ++c)
        StringGrid1->setColumnWidthWithLine(c, quoteColumnLayout[size_t(c)].width);
    const int rowCount = QuoteTableModel::ShownMarketRows + 1;
    for (int r = 1; r < rowCount; ++r) {
        m_table->setCell(QuoteColumn::UpperThreshold, r, thresholdPlaceholder());
        m_table->setCell(QuoteColumn::LowerThreshold, r, thresholdPlaceholder());
    }

    // Over the monitor column: past the columns before it and their grid lines.
    const int line = StringGrid1->gridLineWidth();
    int left = StringGrid1->x() + QuoteColumn::Monitor * line + 24;
    for (int c = 0; c < QuoteColumn::Monitor; ++c)
        left += StringGrid1->columnWidthWithoutLine(c);
    MonitorChecks.resize(rowCount - 1);
    for (int k = 0; k < MonitorChecks.size(); ++k) {
        auto *box = new MonitorCheck(this);
        box->setObjectName(QStringLiteral("MonitorCheck%1").arg(k + 1));
        box->setAccessibleName(QStringLiteral("启用监控 %1").arg(k + 1));
        const int top = StringGrid1->y() + StringGrid1->defaultRowHeight() * (k + 1) + k * line + 9;
        box->setGeometry(left, top, 13, 13);
        box->setChecked(false);
        box->show();
        MonitorChecks[k] = box;
    }
}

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

void TForm1::setSoundPlayer(SoundPlayer *player)
{
    delete MediaPlayer1;
    MediaPlayer1 = player;
    player->setParent(this);
    connect(MediaPlayer1, &SoundPlayer::notify, this, [this] { runGuarded([&] { MediaPlayer1Notify(); }); });
}

bool TForm1::eventFilter(QObject *watched, QEvent *event)
{
    // Only the left button clicks; the right one keeps the edit's context menu.
    if (event->type() == QEvent::MouseButtonPress && static_cast<QMouseEvent *>(event)->button() == Qt::LeftButton) {
        if (watched == Edit1)
            runGuarded([&] { Edit1Click(); });
        else if (watched == Edit2)
            runGuarded([&] { Edit2Click(); });
    }
    return QWidget::eventFilter(watched, event);
}

void TForm1::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    StatusBar1->setGeometry(0, height() - 22, width(), 22);
    runGuarded([this] { FormResize(); });
}

void TForm1::changeEvent(QEvent *event)
{
    QWidget::changeEvent(event);
    if (event->type() == QEvent::WindowStateChange)
        runGuarded([this] { FormResize(); });
}

void TForm1::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    if (!m_placed) {
        m_placed = true;
        // The frame is known only now: keep the outer height, and centre the window.
        if (m_outerHeight)
            setOuterHeight(m_outerHeight);
        if (QScreen *screen = QGuiApplication::primaryScreen())
            move(screen->availableGeometry().center() - QRect(QPoint(), frameGeometry().size()).center());
    }
}

void TForm1::closeEvent(QCloseEvent *event)
{
    event->accept();
    // Closing the main window ends the program, whatever other window is open.
    QMetaObject::invokeMethod(qApp, &QCoreApplication::quit, Qt::QueuedConnection);
}

void TForm1::FormResize()
{
    // Without a notification area there would be no way back: stay on the taskbar then.
    if ((windowState() & Qt::WindowMinimized) && m_platform.trayAvailable && isVisible())
        QMetaObject::invokeMethod(this, &QWidget::hide, Qt::QueuedConnection);
}

void TForm1::TrayIcon1Click()
{
    show();
    setWindowState(windowState() & ~Qt::WindowMinimized);
    raise();
    activateWindow();
}

QString TForm1::statusText() const
{
    return m_statusPanel->text();
}
QString TForm1::rateText() const
{
    return m_ratePanel->text();
}

void TForm1::setStatus(const QString &text)
{
    m_statusPanel->setText(text);
}

void TForm1::setTrayHint(const QString &hint)
{
    m_trayHint = hint;
    // Market names come from the network: never let them be read as markup.
    QString shown = hint;
    shown.remove(u'\r');
    const bool markupLike = shown.contains(u'<') || shown.contains(u'&');
    TrayIcon1->setToolTip(markupLike ? Qt::convertFromPlainText(shown) : shown);
}

QString TForm1::timeStamp() const
{
    return timeStampText(QLocale::system(), Clock::wallLocal().time());
}

// --- refresh cycle -----------------------------------------------------------

void TForm1::Timer1Timer()
{
    if (Timer1->interval() == FirstInterval) {
        Timer1->stop();
        runGuarded([this] { RefreshQuotes(); });
        // Refreshes go on even when the first one failed.
        Timer1->setInterval(RefreshInterval);
        Timer1->start();
    } else {
        runGuarded([this] { RefreshQuotes(); });
    }
}

void TForm1::RefreshQuotes()
{
    // The download runs in the background; a tick during it starts no second one.
    if (m_fetcher->busy())
        return;
    setStatus(QStringLiteral("状态：开始获取数据..."));
    m_fetcher->start();
}

void TForm1::quoteTextArrived(const QByteArray &body)
{
    bool shown = false;
    runGuarded([&] {
        if (body.isEmpty()) {
            setStatus(QStringLiteral("状态：网络异常，无法获取数据！") + timeStamp());
            return;
        }
        shown = documentStage(body);
    });
    if (shown)
        runAnalysisStage();
}

bool TForm1::documentStage(const QByteArray &body)
{
    setStatus(QStringLiteral("状态：开始处理数据..."));
    const QuoteSnapshot *snapshot = m_reader.read(body, QLocale::system().decimalPoint().front());
    if (!snapshot) {
        setStatus(QStringLiteral("状态：数据格式错误，无法解析！") + timeStamp());
        return false;
    }
    setStatus(QStringLiteral("状态：开始显示数据..."));
    ShowQuotes(*snapshot);
    return true;
}

void TForm1::ShowQuotes(const QuoteSnapshot &snapshot)
{
    m_table->setMarketRows(snapshot);
    appendMarketNames(snapshot);
    setTrayHint(snapshot.trayHint);
    if (snapshot.ratePanel)
        m_ratePanel->setText(*snapshot.ratePanel);
}

void TForm1::appendMarketNames(const QuoteSnapshot &snapshot)
{
    // Each name is listed once, in member order, the first time a document has it.
    // Names are looked up as the document sends them, and made into texts only when new.
    QStringList added;
    for (size_t p = 0; p < snapshot.markets.size(); ++p) {
        const std::string_view utf8 = snapshot.name(p);
        const QByteArray sent = QByteArray::fromRawData(utf8.data(), qsizetype(utf8.size())); // no copy
        if (m_listedMarkets.contains(sent))
            continue;
        QString name = QString::fromUtf8(sent);
        // Bytes that are no UTF-8 show as U+FFFD: a name is known by what it shows.
        const QByteArray shown = name.toUtf8();
        if (shown != sent)
            m_listedMarkets.insert(QByteArray(sent.constData(), sent.size()));
        if (m_listedMarkets.contains(shown))
            continue;
        m_listedMarkets.insert(shown);
        added.append(std::move(name));
    }
    if (added.isEmpty())
        return;
    for (QComboBox *list : {ComboBox1, ComboBox2}) {
        // Appending to an empty list would select the new entry: the selection stays as the user left it.
        const int selected = list->currentIndex();
        list->addItems(added);
        list->setCurrentIndex(selected);
    }
}

void TForm1::analysisStage()
{
    setStatus(QStringLiteral("状态：开始分析数据..."));
    const bool alert = AnalyseQuotes();
    setStatus(QStringLiteral("状态：数据分析完毕  ") + timeStamp());
    if (alert) {
        RaiseAlert();
        setStatus(QStringLiteral("状态：达到提醒条件！  ") + timeStamp());
    }
}

void TForm1::runAnalysisStage()
{
    runGuarded([this] { analysisStage(); });
}

bool TForm1::AnalyseQuotes()
{
    Alerts::AlertInputs inputs;
    inputs.cell = [this](int c, int r) { return m_table->cell(c, r); };
    inputs.switchCount = MonitorChecks.size();
    inputs.switchChecked = [this](int k) { return MonitorChecks[k]->isChecked(); };
    for (int i = 0; i < ListBox1->count(); ++i)
        inputs.ruleLines.append(ListBox1->item(i)->text());
    return Alerts::analyseQuotes(inputs);
}

// --- alert actions -----------------------------------------------------------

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
    if (!MediaPlayer1->isOpen() || MediaPlayer1->mode() != PlayerMode::Open)
        return;
    if (MediaPlayer1->position() == MediaPlayer1->length()) {
        MediaPlayer1->rewind();
        MediaPlayer1->play();
    }
}

void TForm1::Button4Click()
{
    if (MediaPlayer1->isOpen() && MediaPlayer1->mode() == PlayerMode::Playing)
        MediaPlayer1->close();
}

void TForm1::Edit2Click()
{
    const QString chosen = m_platform.chooseSoundFile(this, OpenDialog1);
    if (chosen.isEmpty())
        return;
    OpenDialog1.fileName = chosen;
    Edit2->setText(chosen);
}

// --- threshold cells and monitor switches --------------------------------------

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
    if (column == QuoteColumn::Monitor && row >= 1 && row <= MonitorChecks.size()) {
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

// --- spread rule editor --------------------------------------------------------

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
        ruleLine(ListBox1->count() + 1, ComboBox1->currentText(), ComboBox2->currentText(), Edit1->text()));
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
        ListBox1->item(k)->setText(renumberedRuleLine(ListBox1->item(k)->text(), k));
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
