// How fast the quote service's alerts reach each kind of receiver: one rule
// pushing to a stand-in of every kind at once (ntfy, webhook, DingTalk and
// Feishu signed, WeCom, Bark, Telegram, Gotify), a stand-in Kraken stream
// whose price crosses the rule's line, and the time from that tick to each
// stand-in's taking the onset (and the end); then 20 rules crossed by one
// tick: until each kind has taken all twenty.
//   bench_receiverreach TIKVORA_QUOTED STREAM_MESSAGES_FOLDER [rounds, default 2]
// A round is 9 crossings (18 messages): the robots' bound of 20 a minute is
// never reached, so what is measured is the way there; rounds are a minute
// apart for the same reason.
#include "support/fakestream.h"
#include "support/standinreceivers.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimer>
#include <algorithm>
#include <cstdio>
#include <map>
#include <memory>

using Push::ReceiverKind;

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

QString percentiles(std::vector<double> ms)
{
    if (ms.empty())
        return QStringLiteral("none measured");
    std::sort(ms.begin(), ms.end());
    const auto at = [&](double q) { return ms[std::min(ms.size() - 1, size_t(q * double(ms.size())))]; };
    return QStringLiteral("p50 %1 ms, p99 %2 ms (%3)").arg(at(0.5), 0, 'f', 1).arg(at(0.99), 0, 'f', 1).arg(ms.size());
}

void writeFile(const QString &path, const QByteArray &bytes)
{
    QFile file(path + ".new");
    file.open(QIODevice::WriteOnly);
    file.write(bytes);
    file.close();
    std::rename(QFile::encodeName(path + ".new").constData(), QFile::encodeName(path).constData());
}

struct Kind {
    ReceiverKind kind;
    std::unique_ptr<StandInReceiver> standIn;
    std::vector<qint64> arrivals; // ns on the bench's clock
};
} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const QStringList args = QCoreApplication::arguments();
    if (args.size() < 3) {
        std::fprintf(stderr, "usage: bench_receiverreach TIKVORA_QUOTED STREAM_MESSAGES_FOLDER [rounds]\n");
        return 2;
    }
    const int rounds = args.value(3, QStringLiteral("2")).toInt();
    QElapsedTimer clock;
    clock.start();
    FakeStream kraken(QDir(args.at(2)).filePath(QStringLiteral("kraken.json")));
    kraken.setTickInterval(1000); // its keep-alive; the crossings are ticked at once
    kraken.setLast(73000);

    std::vector<Kind> kinds;
    for (const QString &name : Push::receiverKindNames())
        kinds.push_back({*Push::kindNamed(name), nullptr, {}});
    QByteArray receivers;
    QByteArray pushTo = "[";
    for (Kind &k : kinds) {
        k.standIn = std::make_unique<StandInReceiver>(k.kind);
        if (k.kind == ReceiverKind::DingTalk || k.kind == ReceiverKind::Feishu)
            k.standIn->secret = QStringLiteral("SECbench0123456789");
        k.standIn->onTaken = [&clock, &k](const StandInReceiver::Taken &) { k.arrivals.push_back(clock.nsecsElapsed()); };
        const Push::Receiver r = k.standIn->receiver(QLatin1String(Push::kindName(k.kind)));
        receivers += "[receiver." + r.name.toUtf8() + "]\nkind = \"" + r.name.toUtf8() + "\"\nurl = \""
            + r.url.toString(QUrl::FullyEncoded).toUtf8() + "\"\n";
        if (!r.secret.isEmpty())
            receivers += "secret = \"" + r.secret.toUtf8() + "\"\n";
        if (!r.chat.isEmpty())
            receivers += "chat = \"" + r.chat.toUtf8() + "\"\n";
        pushTo += (pushTo.size() > 1 ? ", \"" : "\"") + r.name.toUtf8() + "\"";
    }
    pushTo += "]";
    const auto rules = [&](int count) {
        QByteArray text = receivers;
        for (int i = 0; i < count; ++i)
            text += "\n[[rule]]\nname = \"Kraken above " + QByteArray::number(73050 + i)
                + "\"\nmarket = \"Kraken\"\nabove_usd = " + QByteArray::number(73050 + i) + "\nclear_for = \"0s\"\npush = "
                + pushTo + "\n";
        return text;
    };
    QTemporaryDir dir;
    const QString rulesPath = dir.filePath(QStringLiteral("rules.toml"));
    writeFile(rulesPath, rules(1));

    QProcess service;
    service.setProcessChannelMode(QProcess::ForwardedOutputChannel);
    service.start(args.at(1), {"--listen", "127.0.0.1:0", "--exchanges", "Kraken", "--stream-url",
                               "kraken=" + kraken.url().toString(), "--base-url", "kraken=http://127.0.0.1:9", "--rate",
                               "7.1932", "--fx-url", "", "--no-history", "--no-notifications", "--state-dir", dir.path(),
                               "--rules", rulesPath});
    QByteArray said;
    waitUntil([&] { return (said += service.readAllStandardError()).contains("listening on"); }, 10000);
    waitUntil([&] { return kraken.connections() > 0 && kraken.ticksSent() > 2; }, 15000);

    std::map<ReceiverKind, std::vector<double>> onset, end;
    for (int round = 0; round < rounds; ++round) {
        if (round > 0)
            waitUntil([] { return false; }, 61 * 1000); // the robots' minute
        for (int i = 0; i < 9; ++i) {
            for (const bool above : {true, false}) {
                std::map<ReceiverKind, size_t> before;
                for (const Kind &k : kinds)
                    before[k.kind] = k.arrivals.size();
                kraken.setLast(above ? 73100 : 73000);
                const qint64 sent = clock.nsecsElapsed();
                kraken.tickNow();
                waitUntil([&] {
                    return std::all_of(kinds.begin(), kinds.end(),
                                       [&](const Kind &k) { return k.arrivals.size() > before[k.kind]; });
                }, 5000);
                for (Kind &k : kinds)
                    if (k.arrivals.size() > before[k.kind])
                        (above ? onset : end)[k.kind].push_back(double(k.arrivals[before[k.kind]] - sent) / 1e6);
                waitUntil([] { return false; }, 20); // apart, as ticks are
            }
        }
    }
    std::printf("tick to the receiver's taking the message, one rule pushing to all eight (%d rounds of 9 crossings):\n",
                rounds);
    for (const Kind &k : kinds)
        std::printf("  %-9s onset %s; end %s\n", Push::kindName(k.kind), qPrintable(percentiles(onset[k.kind])),
                    qPrintable(percentiles(end[k.kind])));

    // Twenty rules crossed by one tick, a minute after the last round.
    writeFile(rulesPath, rules(20));
    waitUntil([] { return false; }, 61 * 1000);
    std::map<ReceiverKind, size_t> before;
    for (const Kind &k : kinds)
        before[k.kind] = k.arrivals.size();
    kraken.setLast(73100);
    const qint64 sent = clock.nsecsElapsed();
    kraken.tickNow();
    waitUntil([&] {
        return std::all_of(kinds.begin(), kinds.end(), [&](const Kind &k) { return k.arrivals.size() >= before[k.kind] + 20; });
    }, 10000);
    std::printf("20 rules crossed by one tick: until the receiver has taken the first and the last onset:\n");
    for (const Kind &k : kinds) {
        const size_t got = k.arrivals.size() - before[k.kind];
        if (got == 0) {
            std::printf("  %-9s none taken\n", Push::kindName(k.kind));
            continue;
        }
        std::printf("  %-9s first %.1f ms, last %.1f ms (%zu messages, %d refused)\n", Push::kindName(k.kind),
                    double(k.arrivals[before[k.kind]] - sent) / 1e6, double(k.arrivals.back() - sent) / 1e6, got,
                    k.standIn->refused());
    }
    service.terminate();
    service.waitForFinished(3000);
    return 0;
}
