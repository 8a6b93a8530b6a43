#pragma once
#include <QCoreApplication>
#include <QEvent>
#include <QObject>

// Ends the program once the window it watches has painted: start-up is timed
// from outside, to the first paint.
struct QuitOnFirstPaint : QObject {
    bool eventFilter(QObject *, QEvent *event) override
    {
        if (event->type() == QEvent::Paint)
            QMetaObject::invokeMethod(qApp, &QCoreApplication::quit, Qt::QueuedConnection);
        return false;
    }
};
