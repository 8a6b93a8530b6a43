// Stand-ins of some exchanges' streams on loopback for the page's tests:
// each ticks every 100 ms at the price it was last told. It prints
// "Exchange ws://127.0.0.1:PORT" for each, then "ready", and takes lines
// "Exchange PRICE" on its standard input.
//   standin_streams MESSAGES_FOLDER Exchange=PRICE...
#include "support/fakestream.h"

#include <QCoreApplication>
#include <QDir>
#include <QSocketNotifier>
#include <cstdio>
#include <map>
#include <unistd.h>

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const QStringList args = QCoreApplication::arguments();
    if (args.size() < 3) {
        std::fprintf(stderr, "usage: standin_streams MESSAGES_FOLDER Exchange=PRICE...\n");
        return 2;
    }
    const QDir folder(args.at(1));
    std::map<QString, FakeStream *> streams;
    for (const QString &given : args.mid(2)) {
        const QString name = given.section(u'=', 0, 0);
        auto *stream = new FakeStream(folder.filePath(name.toLower() + QStringLiteral(".json")), &app);
        stream->setLast(given.section(u'=', 1).toDouble());
        streams[name] = stream;
        std::printf("%s %s\n", qPrintable(name), qPrintable(stream->url().toString()));
    }
    std::printf("ready\n");
    std::fflush(stdout);

    QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
    QByteArray pending;
    QObject::connect(&input, &QSocketNotifier::activated, [&] {
        char buffer[256];
        const ssize_t got = ::read(STDIN_FILENO, buffer, sizeof buffer);
        if (got <= 0) {
            QCoreApplication::quit(); // the test has ended
            return;
        }
        pending.append(buffer, int(got));
        for (int end = pending.indexOf('\n'); end >= 0; end = pending.indexOf('\n')) {
            const QList<QByteArray> words = pending.left(end).trimmed().split(' ');
            pending.remove(0, end + 1);
            const auto stream = streams.find(QString::fromUtf8(words.value(0)));
            if (stream != streams.end() && words.size() == 2)
                stream->second->setLast(words[1].toDouble());
        }
    });
    return app.exec();
}
