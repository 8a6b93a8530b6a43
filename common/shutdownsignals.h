#pragma once
#include <QObject>

class QSocketNotifier;

namespace Common {

// SIGTERM (systemd stopping the unit, a session ending), SIGINT (Ctrl-C)
// and SIGHUP arrive as a signal of the event loop, so that a program ends
// the way it means to (the service its front stopped and its state kept,
// both their desktop notifications withdrawn) rather than where the default
// action would leave it. What each signal means is the program's: for the
// service a SIGHUP is "read your rules again" and ends nothing.
class ShutdownSignals : public QObject {
    Q_OBJECT
public:
    explicit ShutdownSignals(QObject *parent = nullptr);
    ~ShutdownSignals() override;

signals:
    void received(int signalNumber);

private:
    QSocketNotifier *m_notifier = nullptr;
};

} // namespace Common
