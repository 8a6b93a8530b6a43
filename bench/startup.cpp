// Start-up cost: starts the program's windows as the program does (main
// window, alert window, the alert's notification channel), and exits as soon
// as the main window has painted once. Time it from outside, beside the bare
// window of bench/barewindow.cpp (scripts/startup-bench.sh).
#include "alerts/alertchannels.h"
#include "alerts/soundstack/soundstack.h"
#include "app/warningform.h"
#include "app/bitform.h"

#include "quitonfirstpaint.h"

#include <QApplication>
#include <QEvent>
#include <cstdio>

using namespace App;

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    QApplication::setQuitOnLastWindowClosed(false);
    QuitOnFirstPaint quit;
    TForm1 form1;
    TForm2 form2;
    form1.setAlertWindow(&form2);
    Alerts::AlertChannels channels({true, std::nullopt}, QImage(QStringLiteral(":/tikvora.png")));
    form1.setAlertChannels(&channels);
    form1.installEventFilter(&quit);
    form1.show();
    const int status = app.exec();
    if (Alerts::soundStackLoaded())
        std::fprintf(stderr, "the sound stack was loaded at start\n");
    return status;
}
