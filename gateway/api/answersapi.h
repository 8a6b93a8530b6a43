#pragma once
#include "gateway/front/ownerkey.h"
#include "gateway/front/routetable.h"

#include <QDateTime>
#include <QString>
#include <functional>
#include <memory>

namespace Gateway {

// What the owner answers to a rule's alerts from the page (or any client
// with the owner's key): acknowledged, snoozed until a time, or its snooze lifted.
struct AnswerAsked {
    enum class What {
        Acknowledge,
        Snooze,
        Lift,
    };
    What what = What::Acknowledge;
    QString rule;
    QDateTime until; // a snooze's end
};
// The answer, given on the service's thread: its status and words.
using AnswerDone = std::function<void(int status, const QString &text)>;

// POST /alerts/acknowledge {"rule": NAME} and POST /alerts/snooze
// {"rule": NAME, "for": "15m" | "1h" | "4h" | "morning"}, {"rule", "until":
// "2027-01-05T09:00" | "09:00"} or {"rule", "lift": true}: the owner's alone,
// its key judged from the request's head before a byte of the body is read,
// as PUT /rules is. `act` runs on the server's thread and hands the answer
// over (to the service's thread, which calls `done` when it is given).
void addAnswerRoutes(RouteTable &routes, const OwnerKey &key,
                     std::function<void(const AnswerAsked &asked, AnswerDone done)> act);

} // namespace Gateway
