#pragma once
#include "push/alertevent.h"
#include "push/receivers.h"

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QPair>
#include <QString>
#include <QUrl>
#include <optional>
#include <vector>

namespace Push {

// Each service's form of a push: the request that carries a message to a
// receiver of its kind (signed where it signs, shortened to what it takes),
// and what its answer says, as the kind's own file describes them (kind.h).
// What a receiver is, and how the rules file names one, is receivers.h's.

// What a push carries, whatever its form.
struct PushMessage {
    AlertEvent event = AlertEvent::Onset;
    QString rule;
    QString title;
    QString text;
    QUrl page; // what a click opens
    QDateTime time;
    struct Market {
        QString name;
        std::optional<double> dollars;
        std::optional<qint64> yuan;
    };
    std::vector<Market> markets;
    bool simulated = false; // its prices are the quote service's demo's, not a market's
    // Answers offered under the message where its kind offers them (Telegram's
    // buttons): each one's words and what it sends back (telegramupdates.h).
    struct Button {
        QString label;
        QByteArray data;
    };
    std::vector<Button> buttons;
    // Where the service's answers' API is reached from elsewhere (its outside address), on an alert that can be
    // answered; empty: not given.
    QUrl answers;
    bool urgent() const
    {
        return event == AlertEvent::Onset || event == AlertEvent::Test || event == AlertEvent::Escalation
            || event == AlertEvent::SnoozeOver;
    }
};
// A push's title: "Tikvora — " and what it is about; of simulated prices, "Tikvora 模拟行情 — ", so that no one
// takes the demo's prices for a market's.
QString pushTitle(const QString &subject, bool simulated = false);

// The request that carries `message` to `receiver`, signed at `nowMs`
// (milliseconds since 1970) where its service signs.
struct PushRequest {
    QUrl url;
    QList<QPair<QByteArray, QByteArray>> headers; // Content-Type among them
    QByteArray body;
    QStringList secrets; // made for this request alone: a signature (valid for an hour, so as secret as the key)
};
PushRequest pushRequest(const Receiver &receiver, const PushMessage &message, qint64 nowMs);

// What the service's answer says: delivered, or why not in its own words
// (a refusal may come in a 200's body), and whether and when to try again.
struct PushOutcome {
    bool ok = false;
    QString reason;
    bool transient = false; // worth another attempt
    std::optional<int> retryAfterSeconds; // the service's own wait
};
PushOutcome pushOutcome(ReceiverKind kind, int status, const QByteArray &body, const QByteArray &retryAfter);

// How many messages a kind takes a minute from one sender (its robots
// block for a while beyond); 0 where no bound is known.
int messagesPerMinute(ReceiverKind kind);

} // namespace Push
