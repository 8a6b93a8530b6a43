#pragma once
#include "gateway/exchanges/exchange.h"

#include <QDateTime>
#include <QObject>
#include <QString>
#include <QUrl>
#include <chrono>
#include <functional>
#include <optional>

class QNetworkAccessManager;
class QTimer;

namespace Gateway {

// Asks one exchange for one pair's REST ticker, again and again: each poll
// within a deadline and a byte cap; after a failure, later and later (once
// back-off is on), and never sooner than the exchange asked with
// Retry-After. It reads what comes and hands it on; a quote that is not
// taken counts as a failure.
class RestPoller : public QObject {
    Q_OBJECT
public:
    struct Settings {
        int intervalSeconds = 10;
        std::chrono::seconds timeout {8};
        qint64 maxBytes = 1024 * 1024;
    };

    RestPoller(const Exchange &exchange, Pair pair, const QString &baseUrl, const Settings &settings,
               QNetworkAccessManager *network, TakeQuote take, QObject *parent = nullptr);

    // Polls for the first time after `delay`, then by itself.
    void start(std::chrono::milliseconds delay);
    // Polls now, unless a poll is under way.
    void pollNow();
    void stop();
    // With back-off off, a failure is asked again at the plain interval: a
    // network that comes up late is seen at once.
    void setBackOff(bool on) { m_backOff = on; }
    // While a stream serves the pair, no REST polls; when it stops, a poll at
    // once and then at the plain interval.
    void setPaused(bool paused);
    bool paused() const { return m_paused; }

    int failures() const { return m_failures; } // in a row
    const QString &lastError() const { return m_lastError; } // kept until the next success
    const QDateTime &lastSuccess() const { return m_lastSuccess; }
    const QDateTime &nextPoll() const { return m_nextPoll; }
    // When the current run of successes began (local wall clock).
    const QDateTime &answeringSince() const { return m_answeringSince; }

signals:
    // After every poll, whatever came of it.
    void polled();

private:
    void finish();
    // Why the poll gave no quote; nothing when one was taken.
    std::optional<QString> outcome();
    // The next poll in `seconds`; to the millisecond when it is the exchange's Retry-After.
    void schedule(int seconds, bool exchangeAsked = false);

    const Exchange &m_exchange;
    Pair m_pair;
    QStringList m_paths;
    QString m_baseUrl;

public:
    // Where it asks: the exchange's REST address (or the one given).
    QUrl baseUrl() const { return QUrl(m_baseUrl); }

private:
    Settings m_settings;
    QNetworkAccessManager *m_network;
    TakeQuote m_take;
    QTimer *m_timer;
    bool m_backOff = true;
    bool m_paused = false;
    int m_failures = 0;
    QString m_lastError;
    QDateTime m_lastSuccess;
    QDateTime m_nextPoll;
    QDateTime m_answeringSince;
    // The poll under way: one answer per path.
    int m_pending = 0;
    QList<QByteArray> m_bodies;
    QString m_transportError;
    QByteArray m_date;
    int m_retryAfter = 0;
};

// Seconds to wait from a Retry-After value (seconds or an HTTP date), at
// most an hour; 0 when there is none or it cannot be read. `now` is the
// server's clock where it sent one.
int retryAfterSeconds(const QByteArray &value, const QDateTime &now);

} // namespace Gateway
