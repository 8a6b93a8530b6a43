// The rule book's looking: the markets taken as they move, each rule that names one
// looked at (and at the time its state comes due), the timer for the next, and what
// each rule is now. Taking the rules file in is rulebook.cpp.
#include "gateway/watch/rulebook.h"
#include "common/clock.h"

#include <QTimer>
#include <algorithm>
#include <utility>

namespace Gateway {

void RuleBook::observe(const MarketPrices &markets, qint64 nowMs)
{
    // The first look: the rules could not tell before it, whatever they say now.
    const bool first = !m_startMs;
    if (first)
        m_startMs = nowMs;
    if (&markets != &m_given)
        takeGiven(markets); // looked at again when time alone moves a rule on
    // Every market named gets a time it was last fresh: this one's, the last
    // known, or the book's start; one named by a rule but not given is stale.
    // (Its containers are kept from one look to the next: a replay looks tens
    // of thousands of times.)
    std::vector<bool> &given = m_givenNow;
    given.assign(m_slots.size(), false);
    std::vector<int> &moved = m_moved;
    moved.clear();
    size_t at = 0;
    for (const auto &[name, incoming] : m_given) {
        const int s = m_givenSlots[at++];
        given[size_t(s)] = true;
        Slot &slot = m_slots[size_t(s)];
        MarketPrice now = incoming;
        if (now.fresh)
            now.lastFreshMs = nowMs;
        else if (!now.lastFreshMs)
            now.lastFreshMs = slot.price.lastFreshMs;
        if (!slot.seen || slot.price.fresh != now.fresh || slot.price.dollars != now.dollars
            || slot.price.yuan != now.yuan || slot.price.bidYuan != now.bidYuan || slot.price.askYuan != now.askYuan)
            moved.push_back(s);
        slot.seen = true;
        slot.price = now;
        if (now.fresh)
            slot.trail.record(nowMs, now.dollars);
    }
    for (size_t s = 0; s < m_slots.size(); ++s) {
        Slot &slot = m_slots[s];
        if (!given[s] && !slot.rules.empty()) {
            MarketPrice stale = servedPrice(std::nullopt); // not served now
            stale.lastFreshMs = slot.price.lastFreshMs;
            if (!slot.seen || slot.price.fresh || slot.price.dollars != 0 || slot.price.yuan)
                moved.push_back(int(s));
            slot.seen = true;
            slot.price = stale;
        }
        if (!slot.price.lastFreshMs)
            slot.price.lastFreshMs = m_startMs;
        slot.trail.prune(nowMs, m_longestMove);
    }
    look(moved, nowMs);
    if (first && !m_rules.empty())
        emit changed();
}

void RuleBook::takeGiven(const MarketPrices &markets)
{
    // The same markets as last time (the service's, a replay's): their
    // prices alone are taken, and their slots stay found.
    bool same = markets.size() == m_given.size();
    for (auto a = markets.begin(), b = m_given.cbegin(); same && a != markets.end(); ++a, ++b)
        same = a->first == b->first;
    if (same) {
        auto b = m_given.begin();
        for (auto a = markets.begin(); a != markets.end(); ++a, ++b)
            b->second = a->second;
        return;
    }
    m_given = markets;
    m_givenSlots.clear();
    for (const auto &given : m_given)
        m_givenSlots.push_back(slotOf(given.first));
}

RuleInputs RuleBook::inputsOf(const Watched &w) const
{
    const Slot &a = m_slots[size_t(w.slotA)];
    const Slot *b = w.slotB >= 0 ? &m_slots[size_t(w.slotB)] : nullptr;
    return {a.seen ? &a.price : nullptr, b && b->seen ? &b->price : nullptr, &a.trail};
}

void RuleBook::look(const std::vector<int> &movedSlots, qint64 nowMs)
{
    // A rule is looked at when a market it names changed, when time alone moves it on, or after a reload.
    ++m_looks;
    std::vector<int> &looking = m_looking;
    looking.clear();
    const auto choose = [&](int rule) {
        if (m_chosenAt[size_t(rule)] != m_looks) {
            m_chosenAt[size_t(rule)] = m_looks;
            looking.push_back(rule);
        }
    };
    for (const int s : movedSlots)
        for (const int rule : m_slots[size_t(s)].rules)
            choose(rule);
    for (const int rule : m_quietRules)
        choose(rule);
    while (!m_due.empty() && m_due.begin()->first <= nowMs)
        choose(m_due.begin()->second), m_due.erase(m_due.begin());
    for (const int rule : m_unlooked)
        choose(rule);
    m_unlooked.clear();
    // In the file's order, as the notices go out (a tick of one market chose them in order already).
    if (!std::is_sorted(looking.begin(), looking.end()))
        std::sort(looking.begin(), looking.end());
    bool stateChanged = false;
    std::optional<AlertStore::Batch> written; // the onsets and ends of this look, flushed once
    if (m_store)
        written.emplace(*m_store);
    for (const int rule : looking) {
        const RuleState::State before = m_rules[size_t(rule)].state.state();
        lookAt(rule, nowMs);
        stateChanged = stateChanged || m_rules[size_t(rule)].state.state() != before;
    }
    written.reset();
    scheduleNext(nowMs);
    if (stateChanged)
        emit changed();
}

void RuleBook::lookAt(int index, qint64 nowMs)
{
    Watched &w = m_rules[size_t(index)];
    const Evaluation found = evaluate(w.rule, inputsOf(w), nowMs);
    const std::optional<Push::AlertEvent> event = w.state.look(found.holds, nowMs);
    std::optional<qint64> due = w.state.nextChangeMs();
    // A quiet rule moves on with time alone, too.
    if (w.rule.kind == Rule::Kind::Quiet) {
        const MarketPrice &m = m_slots[size_t(w.slotA)].price;
        if (!m.fresh && m.lastFreshMs)
            due = std::min(due.value_or(*m.lastFreshMs + w.rule.quietFor.count()),
                           *m.lastFreshMs + w.rule.quietFor.count());
    }
    setDue(index, due);
    const bool stillFiring
        = std::exchange(w.resumed, false) && !event && found.holds.value_or(false) && w.state.firing();
    if (!event && !stillFiring)
        return;
    // In words only when it is said, from what was found: a thousand rules are looked at many times a second.
    const QString text = !m_wordsWanted || m_wordsWanted() ? words(w.rule, found) : QString();
    w.text = text;
    AlertNotice notice;
    notice.rule = w.rule.name;
    notice.text = text;
    const QStringList &pushes = w.rule.push.isEmpty() ? m_filePush : w.rule.push;
    notice.pushNamed = !pushes.isEmpty();
    for (const QString &push : pushes)
        if (!w.rule.missingReceivers.contains(push)) // no such receiver: said when the file was read
            notice.receivers << push;
    for (const int s : {w.slotA, w.slotB}) {
        if (s < 0)
            continue;
        const MarketPrice &p = m_slots[size_t(s)].price;
        notice.markets.push_back({m_slots[size_t(s)].name, p.fresh ? std::optional<double>(p.dollars) : std::nullopt,
                                  p.fresh ? p.yuan : std::nullopt});
    }
    if (!event) {
        emit resumedFiring(notice);
        return;
    }
    notice.kind = *event;
    if (*event == Push::AlertEvent::Onset) {
        m_log.push_back({w.rule.name, nowMs, std::nullopt, text});
        if (m_store)
            m_store->onset(w.rule.name, Common::Clock::wallUtc().toMSecsSinceEpoch(), text);
        if (m_log.size() > LogKept)
            m_log.pop_front();
    } else if (*event == Push::AlertEvent::End) {
        if (m_store)
            m_store->end(w.rule.name, Common::Clock::wallUtc().toMSecsSinceEpoch());
        for (auto entry = m_log.rbegin(); entry != m_log.rend(); ++entry)
            if (entry->rule == w.rule.name && !entry->endMs) {
                entry->endMs = nowMs;
                break;
            }
    }
    emit this->notice(notice);
}

void RuleBook::setDue(int rule, std::optional<qint64> dueMs)
{
    Watched &w = m_rules[size_t(rule)];
    if (w.dueMs == dueMs)
        return;
    if (w.dueMs)
        m_due.erase({*w.dueMs, rule});
    w.dueMs = dueMs;
    if (dueMs)
        m_due.insert({*dueMs, rule});
}

std::optional<qint64> RuleBook::nextDueMs(qint64 afterMs) const
{
    const auto next = m_due.lower_bound({afterMs + 1, -1});
    return next == m_due.end() ? std::nullopt : std::optional<qint64>(next->first);
}

void RuleBook::scheduleNext(qint64 nowMs)
{
    // An hour at most at a time (a reminder a year away would not fit a timer's interval): then it looks again.
    // Set again only for another time: most looks leave it as it was.
    if (const std::optional<qint64> next = nextDueMs(nowMs)) {
        if (!m_next->isActive() || m_nextSetFor != next)
            m_next->start(std::chrono::milliseconds(std::min<qint64>(*next - nowMs, 3600 * 1000)));
        m_nextSetFor = next;
    } else {
        m_next->stop();
        m_nextSetFor.reset();
    }
}

std::vector<RuleBook::Report> RuleBook::report(qint64 nowMs) const
{
    std::vector<Report> out;
    out.reserve(m_rules.size());
    for (const Watched &w : m_rules) {
        Report r;
        r.name = w.rule.name;
        r.markets = w.rule.markets;
        r.state = w.state.state();
        r.sinceMs = w.state.stateSinceMs();
        // No market seen yet (the live markets still awaited, say): it cannot tell, which is not "not firing".
        if (!m_startMs && r.state == RuleState::State::Inactive)
            r.state = RuleState::State::Unknown;
        if (w.state.firing())
            r.firingSinceMs = w.state.firingSinceMs();
        // In words as it stands now; what it said at its onset while it cannot tell.
        const QString now = m_startMs ? words(w.rule, evaluate(w.rule, inputsOf(w), nowMs)) : w.text;
        r.text = r.state == RuleState::State::Unknown && !w.text.isEmpty() ? w.text : now;
        // Why it cannot tell now (its text may be its last onset's).
        if (r.state == RuleState::State::Unknown)
            r.reason = m_startMs ? now : QStringLiteral("还没有收到任何行情");
        r.missingReceivers = w.rule.missingReceivers;
        out.push_back(r);
    }
    return out;
}

} // namespace Gateway
