// The yardstick of the start-up benchmark: a bare Qt window with the frame
// of the program's (a table of 11 rows and 10 columns, a status bar of two
// panels, a tray icon), and nothing else: Qt Widgets alone. It exits as soon
// as it has painted once (scripts/startup-bench.sh times it from outside).
#include "quitonfirstpaint.h"

#include <QApplication>
#include <QHeaderView>
#include <QLabel>
#include <QStatusBar>
#include <QSystemTrayIcon>
#include <QTableWidget>
#include <QVBoxLayout>

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    QuitOnFirstPaint quit;
    QWidget window;
    window.resize(837, 486);
    auto *layout = new QVBoxLayout(&window);
    auto *table = new QTableWidget(11, 10, &window);
    for (int row = 0; row < 11; ++row)
        for (int column = 0; column < 10; ++column)
            table->setItem(row, column, new QTableWidgetItem(QStringLiteral("点此输入")));
    layout->addWidget(table);
    auto *status = new QStatusBar(&window);
    status->addWidget(new QLabel(QStringLiteral("状态：准备就绪"), status));
    status->addWidget(new QLabel(QStringLiteral("当前汇率（美元：人民币）= X"), status));
    layout->addWidget(status);
    QSystemTrayIcon tray(QIcon::fromTheme(QStringLiteral("dialog-information")));
    tray.show();
    window.installEventFilter(&quit);
    window.show();
    return app.exec();
}
