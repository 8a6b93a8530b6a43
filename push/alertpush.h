#pragma once
#include "push/pushforms.h"

#include <QDateTime>
#include <QObject>
#include <QString>
#include <QUrl>
#include <chrono>
#include <deque>
#include <optional>
#include <functional>

class QNetworkAccessManager;
class QTimer;

namespace Proxies {
class ProxyRoutes;
} // namespace Proxies

namespace Push {

// Sends an alert's onset and its end to a receiver, away from the desk,
// each in its service's form (receivers.h): by default a plain-text POST
// with a Title header, the form ntfy takes; the window's and the quote
// service's alike. Sending never blocks the program: messages wait in a
// short queue (when it is full, the newest go with the last waiting as one
// message: a burst or a slow receiver loses none), each is tried a
// few times, later and later, within a deadline, or after the wait the
// service asks for; a service with a bound a minute (DingTalk's 20) gets
// what is beyond it merged into one message, none lost. Success is the
// service's own answer (a refusal in a 200's body is a failure, said in its
// words). A failure is said once on standard error, never in a box;
// credentials, tokens and secrets are never printed.
class AlertPush : public QObject {
    Q_OBJECT
public:
    struct Limits {
        int maxQueued = 8;
        int attempts = 3; // of one message
        std::chrono::milliseconds deadline {10000}; // of one attempt
        std::chrono::milliseconds firstRetry {2000}; // doubling after each failed attempt
        // What a service's bound a minute counts over (a minute; the tests' stand-ins take less).
        std::chrono::milliseconds boundWindow {60000};
    };

    AlertPush(const Receiver &receiver, const Limits &limits, QObject *parent = nullptr);
    // An address alone, in ntfy's form.
    AlertPush(const QUrl &url, const Limits &limits, QObject *parent = nullptr);
    AlertPush(const QUrl &url, QObject *parent = nullptr) : AlertPush(url, Limits(), parent) { }

    // Queues one message; what it returns names it in messagesSettled.
    quint64 send(const PushMessage &message);
    // Queues one message; `urgent` asks the receiver to make itself heard,
    // `click` is the address the receiver opens when the message is clicked.
    quint64 send(const QString &title, const QString &body, bool urgent, const QUrl &click = QUrl());

    const Receiver &receiver() const { return m_receiver; }
    // How the last message fared: when, delivered or why not (the service's words).
    struct Result {
        QDateTime when;
        bool ok = false;
        QString reason;
        AlertEvent event = AlertEvent::Onset; // of the message (a test, say)
    };
    const std::optional<Result> &lastResult() const { return m_last; }
    // The proxy routes its messages go by, its program's (they outlive it); none: direct.
    void setProxyRoutes(Proxies::ProxyRoutes *routes);

    int delivered() const { return m_delivered; }
    int failed() const { return m_failed; } // given up after every attempt
    int merged() const { return m_merged; } // alerts that went in one message with others (a full queue, a bound)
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
    // These messages were delivered, or given up (refused, or after every attempt): those merged into one
    // settle together.
    void messagesSettled(const QList<quint64> &tickets, bool delivered);

private:
    struct Message {
        PushMessage push;
        int attempt = 0;
        QStringList parts; // of a merged message, each alert's title and text (the first MergedShown)
        int alerts = 1; // how many it carries
        QList<quint64> tickets; // of the messages it carries
    };
    // What a merged message lists; the others are counted (its text is shortened to the service's length anyway).
    static constexpr int MergedShown = 100;
    void sendNext();
    void attempt();
    void answered(const PushOutcome &outcome);
    // Learns the service's clock from an answer's Date; whether a signature
    // made at `signedMs` was too far from it to be taken.
    bool signedOffClock(const QByteArray &date, qint64 signedMs);
    // Whether the service's bound a minute is reached now (boot clock).
    bool throttled(qint64 nowMs);
    // The messages waiting from the one at `from`, as one.
    void mergeQueued(size_t from = 0);
    QString scrubbed(QString text) const;

    Receiver m_receiver;
    QStringList m_requestSecrets; // of the request last sent (its signature)
    Limits m_limits;
    QNetworkAccessManager *m_network;
    Proxies::ProxyRoutes *m_routes = nullptr;
    QTimer *m_retry;
    std::deque<Message> m_queue;
    std::deque<qint64> m_sentMs; // within the last minute, for a bound a minute
    // How far the service's clock is from this machine's, from its answers'
    // Date: DingTalk and Feishu refuse a signature whose time is an hour off
    // theirs, and a laptop's clock may be that wrong.
    qint64 m_serviceClockAheadMs = 0;
    std::optional<Result> m_last;
    Message m_current;
    bool m_sending = false;
    bool m_failing = false; // said once, until a message goes through
    bool m_mergeSaid = false; // likewise
    int m_delivered = 0;
    int m_failed = 0;
    int m_merged = 0;
    quint64 m_lastTicket = 0;
};

} // namespace Push
