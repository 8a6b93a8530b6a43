// How fast an answer from Telegram takes hold, and what reading the bot's
// updates costs while nothing happens. The quote service (its demo markets,
// a rule that holds) pushes to a Telegram stand-in on loopback; its onset's
// "静音 1 小时" and then the edited message's "取消静音" are pressed in turn:
// from each press to the service's answerCallbackQuery (sent once the answer
// is kept in its store), p50 and p99. Then the service's wake-ups and CPU
// over a minute with the long poll held (nothing pressed), beside the same
// service whose rule pushes to a plain receiver (no buttons, no poll).
//   bench_answerreach TIKVORA_QUOTED [presses, default 100] [seconds idle, default 60]
#include "support/freeport.h"
#include "support/standintelegram.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QProcess>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTimer>
#include <algorithm>
#include <cstdio>
#include <functional>

namespace {
void waitUntil(const std::function<bool()> &done, int ms)
{
    QElapsedTimer t;
    t.start();
    while (!done() && t.elapsed() < ms) {
        QEventLoop loop;
        QTimer::singleShot(1, &loop, &QEventLoop::quit);
        loop.exec();
    }
}

void waitFor(int ms)
{
    waitUntil([] { return false; }, ms);
}

void report(const char *what, std::vector<double> ms)
{
    if (ms.empty()) {
        std::printf("%s: none measured\n", what);
        return;
    }
    std::sort(ms.begin(), ms.end());
    const auto at = [&](double q) { return ms[std::min(ms.size() - 1, size_t(q * double(ms.size())))]; };
    std::printf("%s: p50 %.1f ms, p99 %.1f ms, max %.1f ms (%zu)\n", what, at(0.5), at(0.99), ms.back(), ms.size());
}

// Wake-ups and CPU nanoseconds of a process, summed over its threads.
std::pair<qint64, qint64> sample(qint64 pid)
{
    qint64 runs = 0, cpu = 0;
    QDir tasks(QStringLiteral("/proc/%1/task").arg(pid));
    for (const QString &task : tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile f(tasks.filePath(task + "/schedstat"));
        if (!f.open(QIODevice::ReadOnly))
            continue;
        const QList<QByteArray> words = f.readAll().simplified().split(' ');
        cpu += words.value(0).toLongLong();
        runs += words.value(2).toLongLong();
    }
    return {runs, cpu};
}

// A receiver that takes every POST (ntfy's form) and answers 200.
class PlainReceiver : public QTcpServer {
public:
    PlainReceiver()
    {
        listen(QHostAddress::LocalHost, 0);
        connect(this, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket *s = nextPendingConnection()) {
                connect(s, &QTcpSocket::readyRead, s, [s] {
                    s->readAll();
                    s->write("HTTP/1.1 200 OK\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
                    s->disconnectFromHost();
                });
                connect(s, &QTcpSocket::disconnected, s, &QObject::deleteLater);
            }
        });
    }
};

const QByteArray Rule = "[[rule]]\nname = \"Kraken over Binance\"\nspread = [\"Kraken\", \"Binance\"]\n"
                        "above_yuan = -1000000\npush = \"phone\"\n";
} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = QCoreApplication::arguments();
    if (args.size() < 2) {
        std::fprintf(stderr, "usage: bench_answerreach TIKVORA_QUOTED [presses] [seconds idle]\n");
        return 2;
    }
    const int presses = args.value(2, QStringLiteral("100")).toInt();
    const int idleSeconds = args.value(3, QStringLiteral("60")).toInt();
    QTemporaryDir dir;
    StandInTelegram telegram;
    PlainReceiver plain;
    QElapsedTimer clock;
    clock.start();
    qint64 answeredAt = 0;
    telegram.onCall = [&](const QString &method) {
        if (method == QLatin1String("answerCallbackQuery"))
            answeredAt = clock.nsecsElapsed();
    };

    const auto run = [&](const QByteArray &receiver) {
        QFile rules(dir.filePath("rules.toml"));
        rules.open(QIODevice::WriteOnly);
        rules.write(receiver + "\n" + Rule);
        rules.close();
        QDir(dir.filePath("state")).removeRecursively();
        auto *service = new QProcess;
        service->setProcessChannelMode(QProcess::ForwardedOutputChannel);
        service->start(args.at(1),
                       {"--demo", "--push", "--interval", "3600", "--listen",
                        QStringLiteral("127.0.0.1:%1").arg(freePortForAnotherProgram()), "--no-history",
                        "--no-notifications", "--state-dir", dir.filePath("state"), "--rules",
                        dir.filePath("rules.toml")});
        return service;
    };

    // Presses.
    const Push::Receiver bot = telegram.receiver();
    QProcess *service = run("[receiver.phone]\nkind = \"telegram\"\nurl = \"" + bot.url.toString().toUtf8()
                            + "\"\nchat = \"" + bot.chat.toUtf8() + "\"\n");
    waitUntil([&] { return !telegram.messages().empty(); }, 15000);
    if (telegram.messages().empty()) {
        std::fprintf(stderr, "no onset reached the Telegram stand-in\n");
        return 1;
    }
    const qint64 message = telegram.messages().front().id;
    waitUntil([&] { return telegram.polls() > 0; }, 5000);
    std::vector<double> ms;
    for (int i = 0; i < presses; ++i) {
        const int edits = telegram.message(message)->edits;
        // The onset's buttons: "静音 1 小时" is the second; once snoozed, "取消静音" is the only one.
        const int button = telegram.message(message)->buttons.size() == 1 ? 0 : 1;
        const qint64 pressedAt = clock.nsecsElapsed();
        const QString query = telegram.press(message, button);
        waitUntil([&] { return telegram.answered().contains(query); }, 10000);
        if (!telegram.answered().contains(query))
            break;
        ms.push_back(double(answeredAt - pressedAt) / 1e6);
        waitUntil([&] { return telegram.message(message)->edits > edits; }, 10000);
    }
    report("press to answerCallbackQuery (the answer kept)", ms);

    const auto idle = [&](QProcess *p, const char *what) {
        waitFor(2000);
        const auto [runs0, cpu0] = sample(p->processId());
        waitFor(idleSeconds * 1000);
        const auto [runs1, cpu1] = sample(p->processId());
        std::printf("%-44s %7.1f wake-ups/min  %7.2f ms CPU/min\n", what, double(runs1 - runs0) * 60 / idleSeconds,
                    double(cpu1 - cpu0) / 1e6 * 60 / idleSeconds);
    };
    const int pollsBefore = telegram.polls();
    idle(service, "firing, Telegram's updates read (long poll):");
    std::printf("  (%d getUpdates in %d s)\n", telegram.polls() - pollsBefore, idleSeconds);
    service->terminate();
    service->waitForFinished(5000);
    delete service;

    service = run("[receiver.phone]\nkind = \"ntfy\"\nurl = \"http://127.0.0.1:"
                  + QByteArray::number(plain.serverPort()) + "/topic\"\n");
    waitFor(3000);
    idle(service, "firing, a plain receiver (no poll):");
    service->terminate();
    service->waitForFinished(5000);
    delete service;
    return 0;
}
