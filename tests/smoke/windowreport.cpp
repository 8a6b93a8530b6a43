// A toolkit plugin that the run-script smoke test loads into the real program
// (QT_QPA_GENERIC_PLUGINS=tikvorawindowreport): once the window has shown a
// finished refresh, it writes what the window shows into the file named by
// TIKVORA_WINDOW_REPORT and closes the main window, as a user would. It finds
// the controls by their names only; the program knows nothing of it.
//
// With TIKVORA_WINDOW_REPORT_ALERT set, it first does what a user does to be
// alerted (an upper threshold of 1 yuan on the first market, its switch and
// the popup on), refreshes every second, and reports once the alert is raised:
// the platform and whether each window is mapped. With
// TIKVORA_WINDOW_REPORT_HOLD it then waits for that file to exist (a
// screenshot being taken) before it closes the window.
#include <QAbstractItemModel>
#include <QCheckBox>
#include <QFileInfo>
#include <QGuiApplication>
#include <QWindow>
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
        if (m_alert && !m_asked) {
            askForAnAlert(form, grid);
            return;
        }
        const QString done = m_alert ? QStringLiteral("状态：达到提醒条件") : QStringLiteral("状态：数据分析完毕");
        const bool finished
            = status->text().startsWith(done) || status->text().startsWith(QStringLiteral("状态：网络异常"));
        if (!m_reported && !finished && !m_deadline.hasExpired())
            return;
        // On Wayland a shown window is mapped when the compositor has configured it, a moment later.
        if (!m_reported && m_alert && !allShownExposed() && !m_deadline.hasExpired())
            return;
        if (!m_reported)
            report(form, status, rate, grid);
        // Held open while a screenshot is taken.
        const QString hold = qEnvironmentVariable("TIKVORA_WINDOW_REPORT_HOLD");
        if (!hold.isEmpty() && !QFileInfo::exists(hold) && !m_deadline.hasExpired())
            return;
        m_poll.stop();
        form->close();
    }

    static bool allShownExposed()
    {
        for (QWidget *w : QApplication::topLevelWidgets())
            if (!w->objectName().isEmpty() && w->isVisible() && !(w->windowHandle() && w->windowHandle()->isExposed()))
                return false;
        return true;
    }

    void askForAnAlert(QWidget *form, const QTableView *grid)
    {
        m_asked = true;
        grid->model()->setData(grid->model()->index(0, 7), QStringLiteral("1"));
        if (auto *monitor = form->findChild<QCheckBox *>(QStringLiteral("MonitorCheck1")))
            monitor->setChecked(true);
        if (auto *popup = form->findChild<QCheckBox *>(QStringLiteral("CheckBox11")))
            popup->setChecked(true);
        if (auto *refresh = form->findChild<QTimer *>(QStringLiteral("Timer1")))
            refresh->setInterval(1000);
    }

    void report(QWidget *form, const QLabel *status, const QLabel *rate, const QTableView *grid)
    {
        m_reported = true;
        QString report = QStringLiteral("status %1\nrate %2\n").arg(status->text(), rate->text());
        const QAbstractItemModel *model = grid->model();
        for (int row = 0; row < model->rowCount(); ++row) {
            QStringList cells;
            for (int column = 0; column < 7; ++column)
                cells << model->index(row, column).data().toString();
            if (!cells.constFirst().isEmpty())
                report += QStringLiteral("market %1\n").arg(cells.join(u'|'));
        }
        if (m_alert) {
            report += QStringLiteral("platform %1\n").arg(QGuiApplication::platformName());
            for (QWidget *w : QApplication::topLevelWidgets()) {
                if (w->objectName().isEmpty())
                    continue;
                const bool exposed = w->isVisible() && w->windowHandle() && w->windowHandle()->isExposed();
                report += QStringLiteral("window %1 %2\n").arg(w->objectName(), exposed ? "shown" : "hidden");
            }
        }
        QFile file(qEnvironmentVariable("TIKVORA_WINDOW_REPORT"));
        if (file.open(QIODevice::WriteOnly))
            file.write(report.toUtf8());
        file.close();
        (void)form;
    }

    const bool m_alert = qEnvironmentVariableIsSet("TIKVORA_WINDOW_REPORT_ALERT");
    bool m_asked = false;
    bool m_reported = false;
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
