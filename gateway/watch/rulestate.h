#pragma once
#include "push/alertevent.h"
#include "gateway/watch/rule.h"

#include <QtGlobal>
#include <optional>

namespace Gateway {

// One rule's state as time passes, from what its condition says at each
// look: one onset, one end, reminders only when asked. It fires once the
// condition has held for hold_for, and ends once it has not held for
// clear_for, so a price dancing on the line sends nothing new; a look that
// cannot tell (a stale or absent market) neither fires nor ends it.
class RuleState {
public:
    enum class State {
        Inactive,
        Pending, // holding, not yet for hold_for
        Firing,
        Unknown, // its markets are not fresh: nothing is decided
    };

    RuleState(Milliseconds holdFor, Milliseconds clearFor, std::optional<Milliseconds> remindEvery);

    // What the condition says at `nowMs` (boot clock): holds, does not, or
    // nothing when it cannot tell. What it starts or ends (an onset, a
    // reminder, an end), or nothing.
    std::optional<Push::AlertEvent> look(std::optional<bool> holds, qint64 nowMs);
    // When a look with the same answer would change something (hold_for or
    // clear_for run out, a reminder is due); nothing when none would.
    std::optional<qint64> nextChangeMs() const;

    State state() const;
    qint64 stateSinceMs() const { return m_stateSinceMs; }
    // It fired and has not ended (also while it cannot tell).
    bool firing() const { return m_firing; }
    qint64 firingSinceMs() const { return m_firingSinceMs; }
    // After a restart: it was firing since then (boot clock of this run).
    void resumeFiring(qint64 sinceMs, qint64 nowMs);

private:
    void settle(qint64 nowMs);

    Milliseconds m_holdFor;
    Milliseconds m_clearFor;
    std::optional<Milliseconds> m_remindEvery;
    bool m_firing = false;
    bool m_unknown = false;
    std::optional<qint64> m_holdingSinceMs;
    std::optional<qint64> m_clearSinceMs;
    qint64 m_firingSinceMs = 0;
    qint64 m_lastNoticeMs = 0;
    State m_shown = State::Inactive;
    qint64 m_stateSinceMs = 0;
};

} // namespace Gateway
