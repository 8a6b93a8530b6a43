#include "gateway/watch/rulestate.h"

namespace Gateway {

RuleState::RuleState(Milliseconds holdFor, Milliseconds clearFor, std::optional<Milliseconds> remindEvery)
    : m_holdFor(holdFor), m_clearFor(clearFor), m_remindEvery(remindEvery)
{
}

RuleState::State RuleState::state() const
{
    if (m_unknown)
        return State::Unknown;
    if (m_firing)
        return State::Firing;
    return m_holdingSinceMs ? State::Pending : State::Inactive;
}

void RuleState::settle(qint64 nowMs)
{
    const State now = state();
    if (now != m_shown) {
        m_shown = now;
        m_stateSinceMs = nowMs;
    }
}

std::optional<Push::AlertEvent> RuleState::look(std::optional<bool> holds, qint64 nowMs)
{
    std::optional<Push::AlertEvent> event;
    if (!holds) {
        // An old price decides nothing: what was under way starts again once it is fresh.
        m_unknown = true;
        m_holdingSinceMs.reset();
        m_clearSinceMs.reset();
    } else if (*holds) {
        m_unknown = false;
        m_clearSinceMs.reset();
        if (m_firing) {
            if (m_remindEvery && nowMs - m_lastNoticeMs >= m_remindEvery->count()) {
                m_lastNoticeMs = nowMs;
                event = Push::AlertEvent::Reminder;
            }
        } else {
            if (!m_holdingSinceMs)
                m_holdingSinceMs = nowMs;
            if (nowMs - *m_holdingSinceMs >= m_holdFor.count()) {
                m_firing = true;
                m_holdingSinceMs.reset();
                m_firingSinceMs = m_lastNoticeMs = nowMs;
                event = Push::AlertEvent::Onset;
            }
        }
    } else {
        m_unknown = false;
        m_holdingSinceMs.reset();
        if (m_firing) {
            if (!m_clearSinceMs)
                m_clearSinceMs = nowMs;
            if (nowMs - *m_clearSinceMs >= m_clearFor.count()) {
                m_firing = false;
                m_clearSinceMs.reset();
                event = Push::AlertEvent::End;
            }
        }
    }
    settle(nowMs);
    return event;
}

std::optional<qint64> RuleState::nextChangeMs() const
{
    if (m_unknown)
        return std::nullopt;
    if (m_holdingSinceMs)
        return *m_holdingSinceMs + m_holdFor.count();
    if (m_clearSinceMs)
        return *m_clearSinceMs + m_clearFor.count();
    if (m_firing && m_remindEvery)
        return m_lastNoticeMs + m_remindEvery->count();
    return std::nullopt;
}

void RuleState::resumeFiring(qint64 sinceMs, qint64 nowMs)
{
    m_firing = true;
    m_unknown = true; // until a fresh look says how it stands
    m_firingSinceMs = sinceMs;
    m_lastNoticeMs = nowMs;
    settle(nowMs);
}

} // namespace Gateway
