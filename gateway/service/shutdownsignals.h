#pragma once
#include <QObject>

class QSocketNotifier;

namespace Gateway {

// SIGTERM (systemd stopping the unit), SIGINT (Ctrl-C) and SIGHUP (read
// your rules again) arrive as a signal of the event loop, so that the
// service ends the way it means to, its front stopped and its state kept,
// rather than where the default action would leave it; and a SIGHUP ends
// nothing.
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

} // namespace Gateway
