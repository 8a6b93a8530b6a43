#pragma once

#include <QDateTime>
#include <QJsonObject>
#include <QObject>
#include <QString>
#include <chrono>
#include <optional>

class QNetworkAccessManager;
class QTimer;

namespace Gateway {

// The USD/CNY rate: asked of a reference-rate source every few hours, kept
// in a file so that the next start has one at once, and taken from --rate
// while there is neither. A rate that cannot be right is refused; the last
// good one stays.
class RateKeeper : public QObject {
    Q_OBJECT
public:
    // A kept rate older than this is still used (a rate is better than
    // none), but the status says it is old.
    static constexpr int OldAfterDays = 7;

    struct Settings {
        QString url; // of the reference rate; empty: none is asked for
        int intervalSeconds = 4 * 3600;
        std::chrono::seconds timeout {8};
        qint64 maxBytes = 1024 * 1024;
        std::optional<double> fallbackRate; // while no fetched or kept rate is known
        QString stateFile; // where the last good rate is kept
    };

    RateKeeper(const Settings &settings, QNetworkAccessManager *network, QObject *parent = nullptr);

    void start();
    void stop();
    void pollNow();

    std::optional<double> rate() const { return m_rate; }
    // "reference" (asked this run), "kept" (from the file) or "--rate".
    QString source() const { return m_source; }
    // What /status shows; `now` is the best known time (the exchanges' clock
    // where known), for the rate's age.
    QJsonObject status(const QDateTime &now) const;
    // Where the rate is kept.
    const QString &stateFile() const { return m_settings.stateFile; }

signals:
    void updated();

private:
    void loadKept();
    void save();
    void schedule(int seconds);

    Settings m_settings;
    QNetworkAccessManager *m_network;
    QTimer *m_timer = nullptr;
    std::optional<double> m_rate;
    QString m_source;
    QString m_date; // the rate's own date, as its source gave it
    QDateTime m_fetched; // when it arrived (local wall clock)
    QString m_error; // the last refused answer, until a good one
    QString m_saveError; // the last failure to keep it, until one succeeds
    bool m_saved = true; // the rate in hand is the one in the file
    int m_failures = 0;
    QDateTime m_nextPoll;
};

} // namespace Gateway
