// How long the first alert's sound takes to start: from the moment the alert
// opens and plays the chosen file (as RaiseAlert does) to the moment the
// sound's position moves. "prepared": the sound stack was loaded when the
// file was chosen, as the window does; "cold": nothing was loaded before.
//   bench_firstsound prepared|cold FILE     (prints milliseconds)
#include "alerts/soundplayer.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QTimer>
#include <cstdio>
#include <cstring>

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    if (argc < 3)
        return 2;
    Alerts::MediaSoundPlayer player;
    player.setFileName(QString::fromLocal8Bit(argv[2]));
    if (std::strcmp(argv[1], "prepared") == 0) {
        player.prepare();
        QElapsedTimer settle;
        settle.start();
        while (settle.elapsed() < 500)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    }
    QElapsedTimer sinceAlert;
    sinceAlert.start();
    player.open();
    player.play();
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        if (player.position() > 0 || sinceAlert.elapsed() > 5000) {
            std::printf("%lld\n", player.position() > 0 ? sinceAlert.elapsed() : -1LL);
            QCoreApplication::quit();
        }
    });
    poll.start(1);
    return app.exec();
}
