/*
 * Turns each reading of the rules file into the list of watched rules, and after a restart takes
 * up what was firing before. Text read from the disk and text just written meet in take(), which
 * records it, then either reports its mistake and leaves the watched rules alone or swaps in the
 * new list. The swap rebuilds the lookup tables, which hold places in m_rules and m_slots. The
 * first file without a mistake also restores the store's log and firing rules, so keep() has to
 * come before it.
 */
#include "gateway/watch/rulebook.h"
#include "common/clock.h"

#include <QTimer>
#include <algorithm>
#include <utility>

namespace Gateway {

RuleBook::RuleBook(const QString &path, std::function<void(const QString &)> warn, QObject *parent)
    : QObject(parent), m_path(path), m_warn(std::move(warn)), m_next(new QTimer(this))
{
    m_next->setSingleShot(true);
    // The markets as last given, still: fresh ones count as fresh now.
    connect(m_next, &QTimer::timeout, this, [this] { observe(m_given, Common::Clock::sinceBootMs()); });
}

RuleBook::~RuleBook() = default;

void RuleBook::takeFile(const RulesFileText &read, bool always)
{
    if (always)
        m_warn(QStringLiteral("reading %1 again").arg(m_path));
    else if (m_takenOnce && read == m_taken)
        return; // touched, not changed
    take(read, readRulesText(read), always);
}

void RuleBook::takeWritten(const RulesFileText &written, const RuleSet &rules)
{
    // take() remembers this text as m_taken, so takeFile() passes over the same text when it is
    // next read from the disk, unless told always.
    take(written, rules, false);
}

int RuleBook::slotOf(const QString &name)
{
    const auto found = m_slotOf.constFind(name);
    if (found != m_slotOf.constEnd())
        return *found;
    // A new slot goes last, so the places already handed out stay right: with two slots there, the
    // new name gets 2. The vector may move as it grows, so hold no reference into m_slots across
    // this call.
    m_slots.push_back({name, {}, false, {}, {}});
    m_slotOf.insert(name, int(m_slots.size() - 1));
    return int(m_slots.size() - 1);
}

std::shared_ptr<const RulesRead> RuleBook::lastRead() const
{
    const std::lock_guard<std::mutex> held(m_lastReadLock);
    // The caller gets a share of a constant reading, which stays whole for it after take() puts
    // another in its place.
    return m_lastRead;
}

void RuleBook::take(const RulesFileText &read, const std::variant<RuleSet, RulesError> &rules, bool)
{
    m_takenOnce = true;
    // Set before the mistake is looked for, so a faulty file that is touched but not changed is
    // not parsed again.
    m_taken = read;
    {
        // The copying of text and rules is done before the lock is taken, so readers wait only for
        // a pointer to move.
        auto last = std::make_shared<const RulesRead>(RulesRead {read, rules});
        const std::lock_guard<std::mutex> held(m_lastReadLock);
        m_lastRead = std::move(last);
    }
    if (const RulesError *error = std::get_if<RulesError>(&rules)) {
        // Said once; the rules last read well go on.
        if (!m_error || m_error->text() != error->text())
            m_warn(QStringLiteral("%1: %2; %3")
                       .arg(m_path, error->text(),
                            m_takenWell ? QStringLiteral("the rules read before are still watched")
                                        : QStringLiteral("no rule is watched until it is mended")));
        m_error = *error;
        emit changed();
        emit taken();
        return;
    }
    const RuleSet &set = std::get<RuleSet>(rules);
    m_takenWell = true;
    const bool hadError = m_error.has_value();
    if (hadError)
        m_warn(QStringLiteral("%1 read again: %2 rules").arg(m_path).arg(set.rules.size()));
    m_error.reset();
    m_filePush = set.push;
    m_receivers = set.receivers;
    // Said at every read: a rule that pushes nowhere is watched all the same.
    for (const Rule &rule : set.rules)
        for (const QString &name : rule.missingReceivers)
            m_warn(QStringLiteral("%1: line %2: rule \"%3\": %4: its alerts are not pushed there; the rule is still "
                                  "watched")
                       .arg(m_path)
                       .arg(rule.line)
                       .arg(rule.name.left(60), missingReceiverText(name)));
    // A rule kept under its name keeps its state: an edit elsewhere in the file sends nothing.
    std::vector<Watched> next;
    for (const Rule &rule : set.rules) {
        const auto kept
            = std::find_if(m_rules.begin(), m_rules.end(), [&](const Watched &w) { return w.rule.name == rule.name; });
        Watched w
            = kept != m_rules.end() ? *kept : Watched {rule, RuleState(rule.holdFor, rule.clearFor, rule.remindEvery)};
        // The kept entry still holds the rule as it was, so a changed price counts only from here.
        w.rule = rule;
        next.push_back(w);
    }
    // No rules before and none now: nothing to say.
    bool nothingEither = m_rules.empty() && next.empty();
    m_rules = std::move(next);
    // Each market named knows the rules that name it.
    for (Slot &slot : m_slots)
        slot.rules.clear();
    // These lists hold places in the old m_rules, which a rule added or removed shifts.
    m_quietRules.clear();
    m_unlooked.clear();
    m_chosenAt.assign(m_rules.size(), 0);
    m_longestMove = 0;
    m_due.clear();
    for (int i = 0; i < int(m_rules.size()); ++i) {
        Watched &w = m_rules[size_t(i)];
        w.slotA = slotOf(w.rule.markets[0]);
        w.slotB = w.rule.markets.size() > 1 ? slotOf(w.rule.markets[1]) : -1;
        m_slots[size_t(w.slotA)].rules.push_back(i);
        if (w.slotB >= 0)
            m_slots[size_t(w.slotB)].rules.push_back(i);
        if (w.rule.kind == Rule::Kind::Quiet)
            m_quietRules.push_back(i);
        if (w.rule.kind == Rule::Kind::Move)
            m_longestMove = std::max<qint64>(m_longestMove, w.rule.within.count());
        // The due time copied with a kept rule has no entry in the emptied m_due, so both start
        // from nothing before setDue().
        w.dueMs.reset();
        setDue(i, w.state.nextChangeMs());
        m_unlooked.push_back(i); // its condition may read otherwise now
    }
    // restore() stands first so that && cannot skip it when there are rules.
    if (!m_restored)
        nothingEither = !restore() && nothingEither;
    if (!nothingEither || hadError)
        emit changed();
    emit taken();
    if (m_startMs)
        observe(m_given, Common::Clock::sinceBootMs());
}

const Rule *RuleBook::rule(const QString &name) const
{
    const auto found
        = std::find_if(m_rules.begin(), m_rules.end(), [&](const Watched &w) { return w.rule.name == name; });
    // The pointer leads into m_rules and is good only until the next file is taken.
    return found == m_rules.end() ? nullptr : &found->rule;
}

QStringList RuleBook::pushAddresses() const
{
    QStringList addresses;
    const auto take = [&](const QStringList &pushes) {
        for (const QString &p : pushes)
            if (!m_receivers.count(p) && p.contains(QLatin1String("://")) && !addresses.contains(p))
                addresses << p;
    };
    take(m_filePush);
    for (const Watched &w : m_rules) {
        take(w.rule.push);
        take(w.rule.escalateTo);
    }
    return addresses;
}

bool RuleBook::restore()
{
    // Set even without a store, so later files do not try again.
    m_restored = true;
    if (!m_store)
        return false;
    const qint64 bootNow = Common::Clock::sinceBootMs();
    const qint64 wallNow = Common::Clock::wallUtc().toMSecsSinceEpoch();
    // Stored wall times become boot times by their age: a row from 60000 ms ago lands at bootNow -
    // 60000, below zero if the machine started since. A time ahead of the wall clock counts as
    // now.
    const auto boot = [&](qint64 wallMs) { return bootNow - std::max<qint64>(0, wallNow - wallMs); };
    for (const AlertStore::LogRow &row : m_store->log(int(LogKept)))
        m_log.push_back({row.rule, boot(row.startMs),
                         row.endMs ? std::optional<qint64>(boot(*row.endMs)) : std::nullopt, row.text});
    for (const AlertStore::Firing &f : m_store->firing()) {
        const auto w
            = std::find_if(m_rules.begin(), m_rules.end(), [&](const Watched &w) { return w.rule.name == f.rule; });
        if (w != m_rules.end()) {
            w->state.resumeFiring(boot(f.sinceMs), bootNow);
            w->text = f.text;
            w->resumed = true;
            setDue(int(w - m_rules.begin()), w->state.nextChangeMs());
        } else {
            m_store->end(f.rule, wallNow); // a rule taken out of the file meanwhile
        }
    }
    return !m_log.empty();
}

} // namespace Gateway
