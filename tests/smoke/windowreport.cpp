// A toolkit plugin that the run-script smoke test loads into the real program
// (QT_QPA_GENERIC_PLUGINS=tikvorawindowreport): once the window has shown a
// finished refresh, it writes what the window shows into the file named by
// TIKVORA_WINDOW_REPORT and closes the main window, as a user would. It finds
// the controls by their names only; the program knows nothing of it.
#include <QAbstractItemModel>
#include <QApplication>
#include <QDeadlineTimer>
#include <QFile>
#include <QGenericPlugin>
#include <QLabel>
#include <QTableView>
#include <QTimer>
#include <QWidget>

namespace {
class WindowReport : public QObject {
public:
    WindowReport()
    {
        connect(&m_poll, &QTimer::timeout, this, &WindowReport::look);
        m_poll.start(100);
    }

private:
    void look()
    {
        QWidget *form = nullptr;
        for (QWidget *w : QApplication::topLevelWidgets())
            if (w->objectName() == QLatin1String("Form1"))
                form = w;
        if (!form)
            return;
        const auto *status = form->findChild<QLabel *>(QStringLiteral("StatusPanel0"));
        const auto *rate = form->findChild<QLabel *>(QStringLiteral("StatusPanel1"));
        const auto *grid = form->findChild<QTableView *>(QStringLiteral("StringGrid1"));
        if (!status || !rate || !grid)
            return;
        const bool finished = status->text().startsWith(QStringLiteral("状态：数据分析完毕"))
            || status->text().startsWith(QStringLiteral("状态：网络异常"));
        if (!finished && !m_deadline.hasExpired())
            return;
        m_poll.stop();
        QString report = QStringLiteral("status %1\nrate %2\n").arg(status->text(), rate->text());
        const QAbstractItemModel *model = grid->model();
        for (int row = 0; row < model->rowCount(); ++row) {
            QStringList cells;
            for (int column = 0; column < 7; ++column)
                cells << model->index(row, column).data().toString();
            if (!cells.constFirst().isEmpty())
                report += QStringLiteral("market %1\n").arg(cells.join(u'|'));
        }
        QFile file(qEnvironmentVariable("TIKVORA_WINDOW_REPORT"));
        if (file.open(QIODevice::WriteOnly))
            file.write(report.toUtf8());
        file.close();
        form->close();
    }

    QTimer m_poll;
    QDeadlineTimer m_deadline {60000};
};

class WindowReportPlugin : public QGenericPlugin {
    Q_OBJECT
    Q_PLUGIN_METADATA(IID QGenericPluginFactoryInterface_iid FILE "windowreport.json")
public:
    QObject *create(const QString &, const QString &) override { return new WindowReport; }
};
} // namespace

#include "windowreport.moc"
