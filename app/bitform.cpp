#include "app/bitform.h"
#include "app/formparts.h"
#include "app/quotecolumnlayout.h"
#include "common/clock.h"
#include "alerts/alertevaluation.h"
#include "alerts/ruleline.h"
#include "alerts/soundplayer.h"
#include "app/warningform.h"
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

namespace App {

using namespace FormParts;

namespace {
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
} // namespace

TForm1::TForm1(QWidget *parent)
    : QWidget(parent,
              Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint
                  | Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint),
      m_table(new QuoteTableModel(this)), m_fetcher(new Quotes::QuoteFetcher(this))
{
    installWindowAccessibility();
    setObjectName(QStringLiteral("Form1"));
    setWindowTitle(QStringLiteral("Tikvora软件V1.5"));
    setWindowIcon(appIcon());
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

    setSoundPlayer(new Alerts::MediaSoundPlayer);

    Timer1 = named(new QTimer(this), "Timer1");
    Timer1->setInterval(FirstInterval);
    connect(Timer1, &QTimer::timeout, this, [this] { Timer1Timer(); });
    connect(m_fetcher, &Quotes::QuoteFetcher::transferFailed, this,
            [this] { setStatus(QStringLiteral("状态：网络异常，获取数据失败！")); });
    connect(m_fetcher, &Quotes::QuoteFetcher::finished, this, &TForm1::quoteTextArrived);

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
    for (int c = 0; c < Common::QuoteColumn::Count; ++c)
        m_table->setCell(c, 0, QString::fromUtf16(quoteColumnLayout[size_t(c)].header));
    for (int c = 0; c < Common::QuoteColumn::Count; ++c)
        StringGrid1->setColumnWidthWithLine(c, quoteColumnLayout[size_t(c)].width);
    const int rowCount = QuoteTableModel::ShownMarketRows + 1;
    for (int r = 1; r < rowCount; ++r) {
        m_table->setCell(Common::QuoteColumn::UpperThreshold, r, thresholdPlaceholder());
        m_table->setCell(Common::QuoteColumn::LowerThreshold, r, thresholdPlaceholder());
    }

    // Over the monitor column: past the columns before it and their grid lines.
    const int line = StringGrid1->gridLineWidth();
    int left = StringGrid1->x() + Common::QuoteColumn::Monitor * line + 24;
    for (int c = 0; c < Common::QuoteColumn::Monitor; ++c)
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
    if ((windowState() & Qt::WindowMinimized) && isVisible() && m_platform.hasTray())
        QMetaObject::invokeMethod(this, &QWidget::hide, Qt::QueuedConnection);
}

void TForm1::TrayIcon1Click()
{
    bringBack();
}

void TForm1::bringBack()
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
    return timeStampText(QLocale::system(), Common::Clock::wallLocal().time());
}

} // namespace App
