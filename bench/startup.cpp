// Start-up cost: starts either the program's windows or a bare Qt widget of
// the same size, and exits as soon as the window has painted once.
// Time it from outside (scripts/startup-bench.sh).
#include "alerts/warningform.h"
#include "app/bitform.h"

#include <QApplication>
#include <QEvent>
#include <cstring>
#include <memory>

using namespace App;

namespace {
struct QuitOnFirstPaint : QObject {
    bool eventFilter(QObject *, QEvent *event) override
    {
        if (event->type() == QEvent::Paint)
            QMetaObject::invokeMethod(qApp, &QCoreApplication::quit, Qt::QueuedConnection);
        return false;
    }
};
} // namespace

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    QuitOnFirstPaint quit;
    const bool bare = argc > 1 && std::strcmp(argv[1], "bare") == 0;
    std::unique_ptr<QWidget> main;
    std::unique_ptr<TForm2> alert;
    if (bare) {
        main = std::make_unique<QWidget>();
        main->resize(837, 486);
    } else {
        main = std::make_unique<TForm1>();
        alert = std::make_unique<TForm2>();
    }
    main->installEventFilter(&quit);
    main->show();
    return app.exec();
}
