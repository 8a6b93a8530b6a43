#pragma once
#include "exchanges.h"

#include <QDateTime>
#include <QObject>
#include <QString>
#include <chrono>
#include <optional>

class QNetworkAccessManager;
class QTimer;

namespace Gateway {

// One plausible answer of an exchange, as it arrived.
struct FeedAnswer {
    MarketQuote quote; // in the exchange's quote currency
    QByteArray bytes; // the answer's bodies, to tell an answer that never changes
    qint64 receivedMs = 0; // Clock::sinceBootMs() at receipt
    QDateTime receivedWall; // the local wall clock at receipt
    // The exchange's own clock then: the Date header of a REST answer; for a
    // stream message, the offset learnt from REST answers applied to ours.
    std::optional<QDateTime> exchangeClock;
    bool streamed = false; // from a stream, not a REST answer
};

// Asks one exchange for its ticker, again and again: each poll within a
// deadline and a byte cap; after a failure, later and later (once back-off
// is on), and never sooner than the exchange asked with Retry-After.
class FeedPoller : public QObject {
    Q_OBJECT
public:
    struct Settings {
        int intervalSeconds = 10;
        std::chrono::seconds timeout {8};
        qint64 maxBytes = 1024 * 1024;
    };

    FeedPoller(const ExchangeAdapter &adapter, const QString &name, const QString &baseUrl, const Settings &settings,
               QNetworkAccessManager *network, QObject *parent = nullptr);

    const QString &name() const { return m_name; }
    const ExchangeAdapter &adapter() const { return m_adapter; }

    // Polls for the first time after `delay`, then by itself.
    void start(std::chrono::milliseconds delay);
    // Polls now, unless a poll is under way.
    void pollNow();
    void stop();
    // With back-off off, a failure is asked again at the plain interval: a
    // network that comes up late is seen at once.
    void setBackOff(bool on) { m_backOff = on; }
    // While a stream serves the exchange, no REST polls; when it stops, a
    // poll at once and then at the plain interval.
    void setPaused(bool paused);
    bool paused() const { return m_paused; }

    int failures() const { return m_failures; } // in a row
    const QString &lastError() const { return m_lastError; } // kept until the next success
    const QDateTime &lastSuccess() const { return m_lastSuccess; }
    const QDateTime &nextPoll() const { return m_nextPoll; }
    // When the current run of successes began (local wall clock).
    const QDateTime &answeringSince() const { return m_answeringSince; }

signals:
    void answered(const Gateway::FeedAnswer &answer);
    void failed(const QString &error);

private:
    void finish();
    void schedule(int seconds);

    const ExchangeAdapter &m_adapter;
    QString m_name;
    QString m_baseUrl;
    Settings m_settings;
    QNetworkAccessManager *m_network;
    QTimer *m_timer;
    bool m_backOff = true;
    bool m_paused = false;
    int m_failures = 0;
    QString m_lastError;
    QDateTime m_lastSuccess;
    QDateTime m_nextPoll;
    QDateTime m_answeringSince;
    // The poll under way: one answer per path of the adapter.
    int m_pending = 0;
    QList<QByteArray> m_bodies;
    QString m_pollError;
    QByteArray m_date;
    int m_retryAfter = 0;
};

// Seconds to wait from a Retry-After value (seconds or an HTTP date), at
// most an hour; 0 when there is none or it cannot be read. `now` is the
// server's clock where it sent one.
int retryAfterSeconds(const QByteArray &value, const QDateTime &now);
// An HTTP date ("Wed, 21 Oct 2015 07:28:00 GMT"), or nothing.
std::optional<QDateTime> httpDate(const QByteArray &text);

} // namespace Gateway
