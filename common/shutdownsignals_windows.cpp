#include "common/shutdownsignals.h"

#include <QMetaObject>
#include <QPointer>
#include <QThread>
#include <atomic>
#include <csignal>
#include <windows.h>

namespace Common {

namespace {
// Windows has no signals to a process: a console's Ctrl+C and Ctrl+Break, its
// window closed, the user logging off and the machine shutting down come to a
// handler on a thread of their own. They arrive here as SIGINT (Ctrl+C,
// Ctrl+Break) and SIGTERM (the others). A GUI program's log-off and shutdown
// come as Qt's own (the session's end), not here.
std::atomic<ShutdownSignals *> g_receiver {nullptr};
std::atomic<bool> g_ended {false};

BOOL WINAPI onConsoleEvent(DWORD event)
{
    ShutdownSignals *receiver = g_receiver.load();
    if (!receiver)
        return FALSE;
    const int number = (event == CTRL_C_EVENT || event == CTRL_BREAK_EVENT) ? SIGINT : SIGTERM;
    QMetaObject::invokeMethod(receiver, [receiver, number] { emit receiver->received(number); }, Qt::QueuedConnection);
    if (event == CTRL_C_EVENT || event == CTRL_BREAK_EVENT)
        return TRUE;
    // Closed, logged off, shut down: the process ends when this returns, so it
    // waits (Windows allows some seconds) while the program ends its own way.
    for (int i = 0; i < 100 && !g_ended.load(); ++i)
        Sleep(50);
    return TRUE;
}
} // namespace

ShutdownSignals::ShutdownSignals(QObject *parent) : QObject(parent)
{
    g_ended = false;
    g_receiver = this;
    SetConsoleCtrlHandler(onConsoleEvent, TRUE);
}

ShutdownSignals::~ShutdownSignals()
{
    g_receiver = nullptr;
    g_ended = true;
    SetConsoleCtrlHandler(onConsoleEvent, FALSE);
}

} // namespace Common
