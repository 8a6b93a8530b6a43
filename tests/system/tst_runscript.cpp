// The README's first command, as a new user types it: the real
// scripts/run.sh --demo starts the quote service and the program; the program
// (headless) shows the demo markets; it says where the page is, with the
// owner's key; once the program has closed, the service is gone. And
// scripts/run.sh --page: the owner's page opened in the browser (a stand-in
// xdg-open that notes what it was given), of the service running already, or
// of the one it starts.
#include "support/freeport.h"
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

// The environment of a run: the state, key and runtime folder in `scratch`, and an xdg-open that writes
// what it is given into scratch/opened.
QProcessEnvironment runEnvironment(const QTemporaryDir &scratch)
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    env.insert(QStringLiteral("TIKVORA_BUILD_DIR"), QStringLiteral(TIKVORA_BUILD_DIR));
    giveOwnHome(env, scratch.path()); // the state, key and runtime folder in scratch
    const QString bin = scratch.filePath(QStringLiteral("bin"));
    QDir().mkpath(bin);
    QFile opener(bin + QStringLiteral("/xdg-open"));
    if (opener.open(QIODevice::WriteOnly)) {
        opener.write("#!/bin/sh\nprintf '%s\\n' \"$1\" >> \"" + scratch.filePath(QStringLiteral("opened")).toUtf8()
                     + "\"\n");
        opener.close();
        opener.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    }
    env.insert(QStringLiteral("PATH"), bin + u':' + env.value(QStringLiteral("PATH")));
    return env;
}

// What the browser was given to open, read: the page's address, from the file of the user's alone.
QString openedAddress(const QTemporaryDir &scratch)
{
    QFile opened(scratch.filePath(QStringLiteral("opened")));
    if (!opened.open(QIODevice::ReadOnly))
        return QStringLiteral("(nothing opened)");
    const QStringList files = QString::fromUtf8(opened.readAll()).split(u'\n', Qt::SkipEmptyParts);
    if (files.size() != 1)
        return QStringLiteral("(opened %1 times)").arg(files.size());
    QFile page(files.constFirst());
    if (!page.open(QIODevice::ReadOnly))
        return QStringLiteral("(cannot read %1)").arg(files.constFirst());
    const QRegularExpressionMatch address
        = QRegularExpression(QStringLiteral("url=(http://[^\"]+)\"")).match(QString::fromUtf8(page.readAll()));
    return address.hasMatch() ? address.captured(1) : QStringLiteral("(no address in %1)").arg(files.constFirst());
}

// A code for the page, not the key.
bool pageWithCode(const QString &address, quint16 port, const QTemporaryDir &scratch)
{
    QFile key(scratch.filePath(QStringLiteral("config/tikvora/owner-key")));
    return key.open(QIODevice::ReadOnly)
        && QRegularExpression(QStringLiteral("^http://127.0.0.1:%1/#code=[A-Za-z0-9_-]{43}$").arg(port))
               .match(address)
               .hasMatch()
        && !address.contains(QString::fromLatin1(key.readAll().trimmed()));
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
        const quint16 port = freePortForAnotherProgram();
        QVERIFY(port != 0);

        QProcess run;
        QProcessEnvironment env = runEnvironment(scratch);
        // A toolkit plugin of the tests reports what the window shows, then closes it.
        env.insert(QStringLiteral("QT_PLUGIN_PATH"), QStringLiteral(TIKVORA_TEST_PLUGINS));
        env.insert(QStringLiteral("QT_QPA_GENERIC_PLUGINS"), QStringLiteral("tikvorawindowreport"));
        env.insert(QStringLiteral("TIKVORA_WINDOW_REPORT"), report);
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
        // Nothing opened without --page.
        QVERIFY(!QFile::exists(scratch.filePath(QStringLiteral("opened"))));
    }

    // With the service of an earlier run.sh running: its page alone, no second service, no window.
    void pageOfTheRunningService()
    {
        QTemporaryDir scratch;
        QVERIFY(scratch.isValid());
        const quint16 port = freePortForAnotherProgram();
        QVERIFY(port != 0);
        const QProcessEnvironment env = runEnvironment(scratch);
        QProcess service;
        service.setProcessEnvironment(env);
        service.start(QStringLiteral(TIKVORA_BUILD_DIR "/gateway/tikvora-quoted"),
                      {"--demo", "--listen", QStringLiteral("127.0.0.1:%1").arg(port)});
        QVERIFY(service.waitForStarted());
        QTRY_VERIFY_WITH_TIMEOUT(listening(port), 20000);

        QProcess run;
        run.setProcessEnvironment(env);
        run.setProcessChannelMode(QProcess::MergedChannels);
        run.setWorkingDirectory(QStringLiteral(TIKVORA_SOURCE_DIR));
        run.start(QStringLiteral("bash"), {"scripts/run.sh", "--page", "--port", QString::number(port)});
        QVERIFY(run.waitForFinished(60000));
        const QString output = QString::fromUtf8(run.readAll());
        QVERIFY2(run.exitStatus() == QProcess::NormalExit && run.exitCode() == 0, qPrintable(output));
        QVERIFY2(output.contains(QStringLiteral("The quote service on port %1 is running: opening its page").arg(port)),
                 qPrintable(output));
        const QString address = openedAddress(scratch);
        QVERIFY2(pageWithCode(address, port, scratch), qPrintable(address));
        QCOMPARE(servicesOn(port), QStringList {QString::number(service.processId())});
        service.terminate();
        QVERIFY(service.waitForFinished(20000));
    }

    // Without one: the service and the program start, and the page opens once the service listens.
    void pageOfTheServiceItStarts()
    {
        QTemporaryDir scratch;
        QVERIFY(scratch.isValid());
        const quint16 port = freePortForAnotherProgram();
        QVERIFY(port != 0);
        QProcessEnvironment env = runEnvironment(scratch);
        env.insert(QStringLiteral("QT_PLUGIN_PATH"), QStringLiteral(TIKVORA_TEST_PLUGINS));
        env.insert(QStringLiteral("QT_QPA_GENERIC_PLUGINS"), QStringLiteral("tikvorawindowreport"));
        env.insert(QStringLiteral("TIKVORA_WINDOW_REPORT"), scratch.filePath(QStringLiteral("window.txt")));
        QProcess run;
        run.setProcessEnvironment(env);
        run.setProcessChannelMode(QProcess::MergedChannels);
        run.setWorkingDirectory(QStringLiteral(TIKVORA_SOURCE_DIR));
        run.start(QStringLiteral("bash"), {"scripts/run.sh", "--demo", "--page", "--port", QString::number(port)});
        QVERIFY(run.waitForStarted());
        const bool ended = run.waitForFinished(240000);
        const QString output = QString::fromUtf8(run.readAll());
        if (!ended)
            run.kill();
        QVERIFY2(ended && run.exitStatus() == QProcess::NormalExit && run.exitCode() == 0, qPrintable(output));
        QVERIFY2(
            output.contains(QStringLiteral("The charts and alert rules: opened in the browser (bash scripts/run.sh "
                                           "--page --port %1 opens them again)")
                                .arg(port)),
            qPrintable(output));
        const QString address = openedAddress(scratch);
        QVERIFY2(pageWithCode(address, port, scratch), qPrintable(address));
        QVERIFY2(QFile::exists(scratch.filePath(QStringLiteral("window.txt"))), qPrintable(output));
        QCOMPARE(servicesOn(port), QStringList());
    }

    // A service that does not start is said with its own reason: the port only when it is the port.
    void aServiceThatDoesNotStartSaysWhy_data()
    {
        QTest::addColumn<QStringList>("options");
        QTest::addColumn<bool>("portTaken");
        QTest::addColumn<QString>("said"); // %1: the port
        QTest::newRow("the port taken")
            << QStringList() << true
            << "The quote service did not start: port %1 is taken (by an installed "
               "service, say).\nChoose another one: bash scripts/run.sh --port 8788\n"
               "(if it is an earlier run.sh's, bash scripts/run.sh --page --port %1 opens its "
               "page)\n";
        QTest::newRow("a proxy it cannot use")
            << QStringList {"--proxy", "socks4://127.0.0.1:1080"} << false
            << "The quote service did not start: --proxy: \"socks4://127.0.0.1:1080\" "
               "is no proxy this program can use: http://, socks5://, socks5h:// or "
               "socks:// (SOCKS5), as socks5h://127.0.0.1:7890, or direct\n";
    }
    void aServiceThatDoesNotStartSaysWhy()
    {
        QFETCH(QStringList, options);
        QFETCH(bool, portTaken);
        QFETCH(QString, said);
        QTemporaryDir scratch;
        QTcpServer taken;
        quint16 port = freePortForAnotherProgram();
        if (portTaken) {
            QVERIFY(taken.listen(QHostAddress::LocalHost, 0));
            port = taken.serverPort();
        }
        QProcess run;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        env.insert(QStringLiteral("TIKVORA_BUILD_DIR"), QStringLiteral(TIKVORA_BUILD_DIR));
        for (const char *name : {"HOME", "XDG_STATE_HOME", "XDG_CONFIG_HOME"})
            env.insert(QString::fromLatin1(name), scratch.filePath(QString::fromLatin1(name)));
        run.setProcessEnvironment(env);
        run.setWorkingDirectory(QStringLiteral(TIKVORA_SOURCE_DIR));
        run.start(QStringLiteral("bash"),
                  QStringList {"scripts/run.sh", "--demo", "--port", QString::number(port)} + options);
        QVERIFY(run.waitForStarted());
        const bool ended = run.waitForFinished(240000);
        if (!ended)
            run.kill();
        const QString output = QString::fromUtf8(run.readAllStandardError());
        QVERIFY2(ended && run.exitCode() == 1, qPrintable(output));
        QVERIFY2(output.endsWith(portTaken ? said.arg(port) : said), qPrintable(output));
        QCOMPARE(servicesOn(port), QStringList());
    }
};

QTEST_GUILESS_MAIN(TestRunScript)
#include "tst_runscript.moc"
