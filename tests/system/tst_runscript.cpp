// The README's first command, as a new user types it: the real
// scripts/run.sh --demo starts the quote service and the program; the program
// (headless) shows the demo markets; it says where the page is, with the
// owner's key; once the program has closed, the service is gone.
#include "support/ownhome.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QRegularExpression>
#include <QtTest>

namespace {
// A port nothing listens on now: the machine's 8787 may well be taken.
quint16 freePort()
{
    QTcpServer probe;
    if (!probe.listen(QHostAddress::LocalHost, 0))
        return 0;
    return probe.serverPort();
}

bool listening(quint16 port)
{
    QTcpSocket socket;
    socket.connectToHost(QHostAddress::LocalHost, port);
    return socket.waitForConnected(1000);
}

// The quote services still running with this port in their command line.
QStringList servicesOn(quint16 port)
{
    QStringList found;
    const QString needle = QStringLiteral("127.0.0.1:%1").arg(port);
    for (const QString &pid : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs)) {
        QFile cmdline(QStringLiteral("/proc/%1/cmdline").arg(pid));
        if (!cmdline.open(QIODevice::ReadOnly))
            continue;
        const QString line = QString::fromUtf8(cmdline.readAll().replace('\0', ' '));
        if (line.contains(QLatin1String("tikvora-quoted")) && line.contains(needle))
            found << pid;
    }
    return found;
}
} // namespace

class TestRunScript : public QObject {
    Q_OBJECT
private slots:
    void demoRunShowsTheMarketsAndStopsTheService()
    {
        QTemporaryDir scratch;
        QVERIFY(scratch.isValid());
        const QString report = scratch.filePath(QStringLiteral("window.txt"));
        const quint16 port = freePort();
        QVERIFY(port != 0);

        QProcess run;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        env.insert(QStringLiteral("TIKVORA_BUILD_DIR"), QStringLiteral(TIKVORA_BUILD_DIR));
        // A toolkit plugin of the tests reports what the window shows, then closes it.
        env.insert(QStringLiteral("QT_PLUGIN_PATH"), QStringLiteral(TIKVORA_TEST_PLUGINS));
        env.insert(QStringLiteral("QT_QPA_GENERIC_PLUGINS"), QStringLiteral("tikvorawindowreport"));
        env.insert(QStringLiteral("TIKVORA_WINDOW_REPORT"), report);
        giveOwnHome(env, scratch.path());
        run.setProcessEnvironment(env);
        run.setProcessChannelMode(QProcess::MergedChannels);
        run.setWorkingDirectory(QStringLiteral(TIKVORA_SOURCE_DIR));
        run.start(QStringLiteral("bash"), {"scripts/run.sh", "--demo", "--port", QString::number(port)});
        QVERIFY(run.waitForStarted());
        const bool ended = run.waitForFinished(240000);
        const QString output = QString::fromUtf8(run.readAll());
        if (!ended)
            run.kill();
        QVERIFY2(ended, qPrintable(output));
        QVERIFY2(run.exitStatus() == QProcess::NormalExit && run.exitCode() == 0, qPrintable(output));

        // It tells where the page is, with a one-time code for the owner (never the key made at the
        // service's first start).
        QFile key(scratch.filePath(QStringLiteral("config/tikvora/owner-key")));
        QVERIFY(key.open(QIODevice::ReadOnly));
        QVERIFY2(
            QRegularExpression(
                QStringLiteral("The charts and alert rules: http://127.0.0.1:%1/#code=[A-Za-z0-9_-]{43}\n").arg(port))
                    .match(output)
                    .hasMatch()
                && !output.contains(QString::fromLatin1(key.readAll().trimmed())),
            qPrintable(output));

        QFile shown(report);
        QVERIFY2(shown.open(QIODevice::ReadOnly), qPrintable("no window report; the run said:\n" + output));
        const QStringList lines = QString::fromUtf8(shown.readAll()).split(u'\n', Qt::SkipEmptyParts);
        QVERIFY2(lines.value(0).startsWith(QStringLiteral("status 状态：数据分析完毕")), qPrintable(lines.join('\n')));
        QCOMPARE(lines.value(1), QStringLiteral("rate 当前汇率（美元：人民币）= 7.1932"));
        QStringList names;
        for (const QString &line : lines.mid(2)) {
            const QStringList cells = line.mid(int(qstrlen("market "))).split(u'|');
            QCOMPARE(cells.size(), 7);
            names << cells.at(0);
            QCOMPARE(cells.at(1),
                     cells.at(0) == QLatin1String("Yuanex") ? QStringLiteral("人民币") : QStringLiteral("美元"));
            bool yuan = false;
            QVERIFY2(cells.at(2).toLongLong(&yuan) > 0 && yuan, qPrintable(line));
        }
        names.sort();
        QCOMPARE(names, QStringList({"Binance", "Bitstamp", "Coinbase", "Kraken", "Yuanex"}));

        // The program has ended, and with it the service.
        QVERIFY(!listening(port));
        QCOMPARE(servicesOn(port), QStringList());
    }
};

QTEST_GUILESS_MAIN(TestRunScript)
#include "tst_runscript.moc"
