// The main window's refresh cycle: the timer, the download, the document stage and the analysis stage.
#include "app/bitform.h"
#include "app/formparts.h"
#include "app/guarded.h"
#include "alerts/alertchannels.h"
#include "alerts/alertevaluation.h"
#include "app/messagebox.h"
#include "common/errors.h"
#include "quotes/quotefetcher.h"
#include "quotes/quoterows.h"

#include <QCheckBox>
#include <QComboBox>
#include <QListWidget>
#include <QLabel>
#include <QLocale>
#include <QTimer>

namespace App {

using namespace FormParts;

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
            setStatus(QStringLiteral("状态：网络异常，无法获取数据！") + timeStamp() + proxyWords());
            return;
        }
        shown = documentStage(body);
    });
    if (shown)
        runAnalysisStage();
}

QString TForm1::proxyWords() const
{
    // After the window's own words: the proxy that kept the download from its answer, as standard error says it.
    if (m_fetcher->proxyBlamed().isEmpty())
        return QString();
    if (m_fetcher->proxyUnusable())
        return QStringLiteral("（代理设置 %1 无法使用）").arg(m_fetcher->proxyBlamed());
    if (m_fetcher->proxyWantsCredentials())
        return QStringLiteral("（代理 %1 要求用户名和密码）").arg(m_fetcher->proxyBlamed());
    return QStringLiteral("（代理 %1 不通）").arg(m_fetcher->proxyBlamed());
}

bool TForm1::documentStage(const QByteArray &body)
{
    setStatus(QStringLiteral("状态：开始处理数据..."));
    const Quotes::QuoteSnapshot *snapshot = m_reader.read(body, QLocale::system().decimalPoint().front());
    if (!snapshot) {
        setStatus(QStringLiteral("状态：数据格式错误，无法解析！") + timeStamp());
        return false;
    }
    setStatus(QStringLiteral("状态：开始显示数据..."));
    ShowQuotes(*snapshot);
    return true;
}

void TForm1::ShowQuotes(const Quotes::QuoteSnapshot &snapshot)
{
    m_table->setMarketRows(snapshot);
    appendMarketNames(snapshot);
    setTrayHint(snapshot.trayHint);
    if (snapshot.ratePanel)
        m_ratePanel->setText(*snapshot.ratePanel);
}

void TForm1::appendMarketNames(const Quotes::QuoteSnapshot &snapshot)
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
    // The notification and the push go out before the window and the sound,
    // which may fail (a sound file gone) and end the stage.
    if (m_alertChannels)
        m_alertChannels->report(alert, m_conditionsHeld);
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
    m_conditionsHeld.clear();
    return Alerts::analyseQuotes(inputs, &m_conditionsHeld);
}

} // namespace App
