#pragma once

namespace Push {

// What an alert says, wherever it is found or sent: a rule began to fire, it
// still fires (a reminder asked for), it ended; or a test message of a
// receiver. The rule book's events, the preview's and the pushes' alike.
enum class AlertEvent {
    Onset,
    Reminder,
    End,
    Test,
    Escalation, // not acknowledged in time: sent to more receivers (the answers', never the book's)
    SnoozeOver, // a snooze ended and the rule still holds (likewise)
};

// As the webhook, the page and /alerts name it.
constexpr const char *eventName(AlertEvent event)
{
    switch (event) {
    case AlertEvent::Onset: return "onset";
    case AlertEvent::Reminder: return "reminder";
    case AlertEvent::End: return "end";
    case AlertEvent::Test: return "test";
    case AlertEvent::Escalation: return "escalation";
    case AlertEvent::SnoozeOver: return "snooze-over";
    }
    return "";
}

} // namespace Push
