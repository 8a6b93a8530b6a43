#include "alerts/warningform.h"
#include "app/apptitle.h"
#include "app/bitform.h"
#include "app/toolkittranslations.h"

#include <QApplication>

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    QApplication::setApplicationName(appTitle());
    installToolkitTranslations(app, QLocale::system());
    QApplication::setWindowIcon(QIcon(QStringLiteral(":/tikvora.png")));
    // The program ends when the main window closes, not when the last window
    // does: the main window may be hidden in the notification area while the
    // alert window is closed.
    QApplication::setQuitOnLastWindowClosed(false);

    TForm1 form1;
    TForm2 form2;
    form1.setAlertWindow(&form2);
    form1.show();
    return app.exec();
}
