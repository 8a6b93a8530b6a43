// The manual pages against the programs: every option that --help lists has
// its entry in the page's OPTIONS, with the same value, and the page lists no
// option the program lacks; the pages render without a warning from groff, and
// no quote in a macro's arguments is swallowed by roff (a quote meant to be
// shown is written \(dq there).
#include <QFile>
#include <QMap>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>

namespace {
// Each option with the name of its value ("" for a flag): "--listen" -> "address:port".
using OptionValues = QMap<QString, QString>;

// The options of a --help text: the first column of its "Options:" part.
OptionValues optionsOfHelp(const QString &help)
{
    OptionValues options;
    const QRegularExpression option(QStringLiteral("(--?[A-Za-z][A-Za-z-]*)(?: <([^>]+)>)?"));
    bool inOptions = false;
    for (const QString &line : help.split(u'\n')) {
        if (line == QLatin1String("Options:")) {
            inOptions = true;
            continue;
        }
        if (!inOptions || !line.startsWith(QLatin1String("  -")))
            continue;
        // The first column ends at two spaces (or the line, where the description begins below it).
        const QString column = line.mid(2).section(QStringLiteral("  "), 0, 0);
        for (const QString &part : column.split(QStringLiteral(", "))) {
            const QRegularExpressionMatch m = option.match(part);
            if (m.hasMatch())
                options.insert(m.captured(1), m.captured(2));
        }
    }
    return options;
}

// A roff line as read: "\-" is a minus, font changes are no text.
QString plain(QString roff)
{
    roff.replace(QLatin1String("\\-"), QLatin1String("-"));
    roff.remove(QRegularExpression(QStringLiteral("\\\\f[BIRP]")));
    return roff;
}

// The options of a manual page: the tags (the line after .TP) of its OPTIONS section, as
// ".BI \-\-listen " address:port"" or ".BR \-h ", " \-\-help".
OptionValues optionsOfPage(const QStringList &lines)
{
    OptionValues options;
    const QRegularExpression option(QStringLiteral("(?:^|\\s|\")(--?[A-Za-z][A-Za-z-]*)(?:\\s+\" ([^\"]+)\")?"));
    bool inOptions = false;
    for (int i = 0; i < lines.size(); ++i) {
        if (lines.at(i).startsWith(QLatin1String(".SH")))
            inOptions = lines.at(i) == QLatin1String(".SH OPTIONS");
        if (!inOptions || lines.at(i) != QLatin1String(".TP") || i + 1 >= lines.size())
            continue;
        const QString tag = plain(lines.at(i + 1)).section(u' ', 1); // without its macro
        for (auto m = option.globalMatch(tag); m.hasNext();) {
            const QRegularExpressionMatch found = m.next();
            options.insert(found.captured(1), found.captured(2));
        }
    }
    return options;
}

// Where a quote in a macro line's arguments is not what roff takes as one: a quote opens an
// argument only at its start, closes it only before a space or the line's end (two in a row
// are one shown), and an argument quoted without a space in it only loses its quotes.
QString swallowedQuote(const QString &line)
{
    int i = line.indexOf(u' ');
    if (!line.startsWith(u'.') || i < 0)
        return QString();
    while (i < line.size()) {
        if (line.at(i) == u' ') {
            ++i;
            continue;
        }
        if (line.at(i) != u'"') {
            int end = line.indexOf(u' ', i);
            end = end < 0 ? int(line.size()) : end;
            if (line.mid(i, end - i).contains(u'"'))
                return QStringLiteral("a quote inside an argument");
            i = end;
            continue;
        }
        int close = i + 1;
        for (;;) {
            close = line.indexOf(u'"', close);
            if (close < 0)
                return QStringLiteral("a quoted argument never closed");
            if (close + 1 < line.size() && line.at(close + 1) == u'"') {
                close += 2;
                continue;
            }
            break;
        }
        if (close + 1 < line.size() && line.at(close + 1) != u' ')
            return QStringLiteral("a quoted argument closed inside a word");
        const QString argument = line.mid(i + 1, close - i - 1);
        if (!argument.isEmpty() && !argument.contains(u' '))
            return QStringLiteral("quotes around \"%1\", which roff drops").arg(argument);
        i = close + 1;
    }
    return QString();
}
} // namespace

class TestManualPages : public QObject {
    Q_OBJECT
private:
    QTemporaryDir m_home;

    QStringList pageLines(const QString &page)
    {
        QFile file(QStringLiteral(TIKVORA_SOURCE_DIR "/packaging/") + page);
        if (!file.open(QIODevice::ReadOnly))
            return {};
        return QString::fromUtf8(file.readAll()).split(u'\n');
    }

private slots:
    void pages_data()
    {
        QTest::addColumn<QString>("program");
        QTest::addColumn<QString>("page");
        QTest::newRow("tikvora") << QStringLiteral(TIKVORA_PATH) << QStringLiteral("tikvora.1");
        QTest::newRow("tikvora-quoted") << QStringLiteral(TIKVORA_QUOTED_PATH) << QStringLiteral("tikvora-quoted.1");
    }

    void optionsAgreeWithHelp_data() { pages_data(); }
    void optionsAgreeWithHelp()
    {
        QFETCH(QString, program);
        QFETCH(QString, page);
        QVERIFY(m_home.isValid());
        QProcess run;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        env.insert(QStringLiteral("HOME"), m_home.path());
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), m_home.filePath(QStringLiteral("config")));
        env.insert(QStringLiteral("XDG_STATE_HOME"), m_home.filePath(QStringLiteral("state")));
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), m_home.path());
        run.setProcessEnvironment(env);
        run.start(program, {"--help"});
        QVERIFY(run.waitForFinished(20000));
        QCOMPARE(run.exitCode(), 0);
        const OptionValues help = optionsOfHelp(QString::fromUtf8(run.readAllStandardOutput()));
        QVERIFY2(help.contains(QStringLiteral("--version")), "no options read from --help");
        const QStringList lines = pageLines(page);
        QVERIFY2(!lines.isEmpty(), qPrintable(page));
        const OptionValues manual = optionsOfPage(lines);

        QStringList differences;
        for (auto it = help.cbegin(); it != help.cend(); ++it) {
            if (!manual.contains(it.key()))
                differences << it.key() + QStringLiteral(" is in --help, not in the manual page");
            else if (manual.value(it.key()) != it.value())
                differences << QStringLiteral("%1 takes <%2> in --help, \"%3\" in the manual page")
                                   .arg(it.key(), it.value(), manual.value(it.key()));
        }
        for (auto it = manual.cbegin(); it != manual.cend(); ++it)
            if (!help.contains(it.key()))
                differences << it.key() + QStringLiteral(" is in the manual page, not in --help");
        QVERIFY2(differences.isEmpty(), qPrintable(differences.join(u'\n')));
    }

    void rendersWithoutWarnings_data() { pages_data(); }
    void rendersWithoutWarnings()
    {
        QFETCH(QString, page);
        QProcess groff;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("LC_ALL"), QStringLiteral("C.UTF-8"));
        groff.setProcessEnvironment(env);
        // -k: the page is UTF-8 (its Chinese words), as man reads it.
        groff.start(QStringLiteral("groff"),
                    {"-k", "-man", "-ww", "-z", "-Tutf8", QStringLiteral(TIKVORA_SOURCE_DIR "/packaging/") + page});
        QVERIFY(groff.waitForFinished(20000));
        const QString warnings = QString::fromUtf8(groff.readAllStandardError());
        QVERIFY2(groff.exitStatus() == QProcess::NormalExit && groff.exitCode() == 0 && warnings.isEmpty(),
                 qPrintable(warnings));
    }

    void quotesInMacrosAreShown_data() { pages_data(); }
    void quotesInMacrosAreShown()
    {
        QFETCH(QString, page);
        const QStringList lines = pageLines(page);
        QVERIFY2(!lines.isEmpty(), qPrintable(page));
        QStringList found;
        for (int i = 0; i < lines.size(); ++i)
            if (const QString why = swallowedQuote(lines.at(i)); !why.isEmpty())
                found << QStringLiteral("%1:%2: %3 (write \\(dq): %4").arg(page).arg(i + 1).arg(why, lines.at(i));
        QVERIFY2(found.isEmpty(), qPrintable(found.join(u'\n')));
    }

    // The check itself, on lines it must refuse and lines it must let be.
    void swallowedQuotesAreFound_data()
    {
        QTest::addColumn<QString>("line");
        QTest::addColumn<bool>("swallowed");
        QTest::newRow("JSON in a macro") << QStringLiteral(".B {\"rule\": {...}, \"range\": \"1h\"}") << true;
        QTest::newRow("a value in quotes") << QStringLiteral(".B proxy = \"...\"") << true;
        QTest::newRow("never closed") << QStringLiteral(".BR \"GET /rules") << true;
        QTest::newRow("quotes shown") << QStringLiteral(".B {\\(dqrule\\(dq: {...}}") << false;
        QTest::newRow("spaces kept") << QStringLiteral(".BR hold_for \", \" clear_for \" (default 1m), \" push ;")
                                     << false;
        QTest::newRow("a value's name") << QStringLiteral(".BI \\-\\-listen \" address:port\"") << false;
        QTest::newRow("a text line") << QStringLiteral("a \"quoted\" word in text") << false;
    }
    void swallowedQuotesAreFound()
    {
        QFETCH(QString, line);
        QFETCH(bool, swallowed);
        QCOMPARE(!swallowedQuote(line).isEmpty(), swallowed);
    }
};

QTEST_GUILESS_MAIN(TestManualPages)
#include "tst_manualpages.moc"
