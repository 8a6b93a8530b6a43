// How fast an alert reaches its user, and what a stalled push receiver costs
// the window: the real main window refreshes from a loopback quote server
// with one threshold that holds. Measured, in milliseconds, over RUNS alerts
// (each a fresh onset: the alert ends in between):
//   notification: from the refresh to the daemon's answer to Notify (it holds it)
//   push:         from the refresh to the POST arriving at a loopback receiver
//   refresh:      from the refresh to "达到提醒条件", without push and with a receiver that never answers
// Run on a session bus with a notification daemon (scripts/bench-alert-reach.sh).
#include "alerts/alertchannels.h"
#include "notify/desktopnotifier.h"
#include "app/warningform.h"
#include "app/bitform.h"
#include "app/messagebox.h"
#include "quotes/quotefetcher.h"
#include "support/loopbackserver.h"

#include <QApplication>
#include <QCheckBox>
#include <QElapsedTimer>
#include <QLabel>
#include <QSignalSpy>
#include <QTimer>
#include <algorithm>
#include <cstdio>
#include <vector>

using namespace App;

namespace {
QByteArray market(const QByteArray &price)
{
    return "{\"btc\":{\"Alpha\":{\"type\":\"cn\",\"usdcny\":7,\"now\":{\"last\":" + price
        + ",\"high\":1,\"low\":1,\"vol\":1}}}}";
}

template<typename Done> qint64 until(const QElapsedTimer &t, Done done)
{
    while (!done() && t.elapsed() < 10000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
    return t.elapsed();
}

void print(const char *what, std::vector<qint64> ms)
{
    std::sort(ms.begin(), ms.end());
    std::printf("%-36s median %3lld ms, min %3lld, max %3lld (%zu alerts)\n", what, ms[ms.size() / 2], ms.front(),
                ms.back(), ms.size());
}

struct Window {
    LoopbackServer quotes;
    TForm1 form1;
    TForm2 form2;
    Alerts::AlertChannels channels;
    explicit Window(const QUrl &pushUrl)
        : channels({true, Push::Receiver::address(pushUrl)}, QImage(QStringLiteral(":/tikvora.png")))
    {
        form1.setAlertWindow(&form2);
        form1.setAlertChannels(&channels);
        form1.Timer1->stop();
        form1.fetcher()->setUrl(quotes.url());
        form1.setCell(7, 1, QStringLiteral("800"));
        form1.MonitorChecks[0]->setChecked(true);
    }
    // One refresh at this price; milliseconds until its status is written.
    qint64 refresh(const QByteArray &price)
    {
        quotes.answer(200, market(price));
        QElapsedTimer t;
        t.start();
        form1.RefreshQuotes();
        return until(t, [&] {
            return form1.statusText().startsWith(QStringLiteral("状态：达到提醒条件"))
                || form1.statusText().startsWith(QStringLiteral("状态：数据分析完毕"));
        });
    }
};
} // namespace

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    QApplication::setQuitOnLastWindowClosed(false);
    MessageBox::setTestMode(true);
    const int runs = argc > 1 ? std::atoi(argv[1]) : 20;

    LoopbackServer receiver;
    receiver.answer(200, "{}");
    std::vector<qint64> notified, pushed, plain, stalled;
    {
        Window w(receiver.url(QStringLiteral("/alerts")));
        QSignalSpy settled(w.channels.notifier(), &Notify::DesktopNotifier::settled);
        for (int i = 0; i < runs; ++i) {
            const qsizetype before = settled.size();
            const int posts = receiver.requestCount();
            QElapsedTimer t;
            t.start();
            w.refresh("900");
            notified.push_back(until(t, [&] { return settled.size() > before; }));
            pushed.push_back(until(t, [&] { return receiver.requestCount() > posts; }));
            w.refresh("100"); // the alert ends
            until(t, [&] { return receiver.requestCount() > posts + 1; });
        }
    }
    {
        Window w {QUrl()};
        for (int i = 0; i < runs; ++i) {
            plain.push_back(w.refresh("900"));
            w.refresh("100");
        }
    }
    {
        LoopbackServer silent;
        silent.stall();
        Window w(silent.url(QStringLiteral("/alerts")));
        for (int i = 0; i < runs; ++i) {
            stalled.push_back(w.refresh("900"));
            w.refresh("100");
        }
    }
    print("notification in the daemon", notified);
    print("POST at the receiver", pushed);
    print("refresh, no push", plain);
    print("refresh, receiver that never answers", stalled);
    return 0;
}
