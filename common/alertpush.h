#pragma once
#include <QObject>
#include <QString>
#include <QUrl>
#include <chrono>
#include <deque>
#include <optional>
#include <functional>

class QNetworkAccessManager;
class QTimer;

namespace Common {

// Sends an alert's onset and its end to a URL, away from the desk: one HTTP
// POST each, with the conditions as a plain-text body and a Title header
// (and a Click header where there is a page to open), the form ntfy takes
// (and any webhook can); the window's and the quote service's alike. Sending
// never blocks the program:
// messages wait in a short queue (the oldest dropped first when it is full),
// each is tried a few times, later and later, within a deadline; a failure
// is said once on standard error, never in a box. Credentials in the URL are
// sent as HTTP basic authentication and never printed.
class AlertPush : public QObject {
    Q_OBJECT
public:
    struct Limits {
        int maxQueued = 8;
        int attempts = 3; // of one message
        std::chrono::milliseconds deadline {10000}; // of one attempt
        std::chrono::milliseconds firstRetry {2000}; // doubling after each failed attempt
    };

    AlertPush(const QUrl &url, const Limits &limits, QObject *parent = nullptr);
    AlertPush(const QUrl &url, QObject *parent = nullptr) : AlertPush(url, Limits(), parent) { }

    // Queues one message; `urgent` asks the receiver to make itself heard,
    // `click` is the address the receiver opens when the message is clicked.
    void send(const QString &title, const QString &body, bool urgent, const QUrl &click = QUrl());

    int delivered() const { return m_delivered; }
    int failed() const { return m_failed; } // given up after every attempt
    int dropped() const { return m_dropped; } // pushed out of a full queue
    int waiting() const { return int(m_queue.size()) + (m_sending ? 1 : 0); }

    // Where failures are said (standard error, after the program's name; tests put their own).
    std::function<void(const QString &)> warn;

    // The URL as it may be shown: scheme, host and port alone (a topic in
    // the path can be as secret as a password).
    static QString shown(const QUrl &url);
    // Why `url` cannot be pushed to (an http or https URL with a host), or
    // nothing when it can.
    static std::optional<QString> unusable(const QUrl &url);

signals:
    // A message was delivered or given up.
    void settled();

private:
    struct Message {
        QString title;
        QString body;
        bool urgent = false;
        QUrl click;
        int attempt = 0;
    };
    void sendNext();
    void attempt();
    void answered(int status, const QString &error);

    QUrl m_url;
    QByteArray m_authorization;
    Limits m_limits;
    QNetworkAccessManager *m_network;
    QTimer *m_retry;
    std::deque<Message> m_queue;
    Message m_current;
    bool m_sending = false;
    bool m_failing = false; // said once, until a message goes through
    bool m_dropSaid = false; // likewise
    int m_delivered = 0;
    int m_failed = 0;
    int m_dropped = 0;
};

} // namespace Common
