#pragma once
#include "streamadapters.h"

#include <QDateTime>
#include <QObject>
#include <QUrl>
#include <deque>

class QTimer;
class QWebSocket;

namespace Gateway {

// One exchange's public stream: connects, subscribes to the pairs served,
// keeps the connection alive as the exchange wants, and hands on what its
// messages say. A stream that cannot connect, closes, stays silent past its
// heartbeat or sends something unreadable is dropped and tried again later
// and later (from 5 s, doubling to 5 min).
class StreamFeed : public QObject {
    Q_OBJECT
public:
    struct Settings {
        int silenceSeconds = 15; // at most; an exchange's own can be shorter
        int firstRetrySeconds = 5;
        int maxRetrySeconds = 300;
    };

    StreamFeed(const StreamAdapter &adapter, const QString &baseUrl, bool withUsdt, const Settings &settings,
               QObject *parent = nullptr);
    ~StreamFeed() override;

    const StreamAdapter &adapter() const { return m_adapter; }
    void start();
    void stop();

    // Whether figures are coming: connected, subscribed and not silent.
    bool isUp() const { return m_up; }
    QString state() const;
    int reconnects() const { return m_reconnects; }
    const QString &lastError() const { return m_lastError; }
    int messagesInTheLastMinute() const;
    const QDateTime &nextAttempt() const { return m_nextAttempt; }

signals:
    void ticked(const Gateway::StreamTick &tick, const QByteArray &message, qint64 receivedMs,
                const QDateTime &receivedWall);
    void upChanged(bool up);

private:
    void open();
    void onConnected();
    void onMessage(const QByteArray &message);
    void drop(const QString &why);
    void setUp(bool up);

    const StreamAdapter &m_adapter;
    QUrl m_url;
    bool m_withUsdt;
    Settings m_settings;
    QWebSocket *m_socket = nullptr;
    QTimer *m_silence; // no message for too long: dropped
    QTimer *m_keepAlive; // no message for a while: show the exchange we live
    QTimer *m_retry;
    StreamContext m_context;
    bool m_running = false;
    bool m_up = false;
    qint64 m_upSinceMs = 0;
    int m_retrySeconds;
    int m_reconnects = 0;
    QString m_lastError;
    QDateTime m_nextAttempt;
    mutable std::deque<qint64> m_messageTimes; // of the last minute, boot clock
};

} // namespace Gateway
