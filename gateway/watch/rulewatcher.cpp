#include "gateway/watch/rulewatcher.h"
#include "common/clock.h"
#include "gateway/watch/rulesfile.h"

#include <QFile>
#include <QFileInfo>
#include <QFileSystemWatcher>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSet>
#include <QTimer>

namespace Gateway {

namespace {
constexpr int SettleMs = 200; // an editor writes a file in a few steps
constexpr size_t LogKept = 200; // alerts the log keeps

QString stateName(RuleWatch::State state)
{
    switch (state) {
    case RuleWatch::State::Inactive: return QStringLiteral("inactive");
    case RuleWatch::State::Pending: return QStringLiteral("pending");
    case RuleWatch::State::Firing: return QStringLiteral("firing");
    case RuleWatch::State::Unknown: return QStringLiteral("unknown");
    }
    return QString();
}
} // namespace

RuleWatcher::RuleWatcher(const QString &path, std::function<void(const QString &)> warn, QObject *parent)
    : QObject(parent), m_path(path), m_warn(std::move(warn)), m_files(new QFileSystemWatcher(this)),
      m_settle(new QTimer(this)), m_next(new QTimer(this))
{
    m_settle->setSingleShot(true);
    m_settle->setInterval(SettleMs);
    connect(m_settle, &QTimer::timeout, this, [this] { reload(); });
    connect(m_files, &QFileSystemWatcher::fileChanged, m_settle, qOverload<>(&QTimer::start));
    connect(m_files, &QFileSystemWatcher::directoryChanged, m_settle, qOverload<>(&QTimer::start));
    m_next->setSingleShot(true);
    connect(m_next, &QTimer::timeout, this, [this] { observe(m_markets, Common::Clock::sinceBootMs()); });
}

RuleWatcher::~RuleWatcher() = default;

void RuleWatcher::watchFile()
{
    // The folder too: an editor that saves by renaming replaces the file the watch was on.
    const QString folder = QFileInfo(m_path).absolutePath();
    if (!m_files->directories().contains(folder) && QFileInfo(folder).isDir())
        m_files->addPath(folder);
    if (!m_files->files().contains(m_path) && QFileInfo::exists(m_path))
        m_files->addPath(m_path);
}

void RuleWatcher::reload(bool always)
{
    watchFile();
    QByteArray bytes;
    const std::variant<RuleSet, RulesError> read = readRulesFile(m_path, &bytes);
    if (always)
        m_warn(QStringLiteral("reading %1 again").arg(m_path));
    else if (m_readOnce && bytes == m_readBytes)
        return; // touched, not changed
    m_readOnce = true;
    m_readBytes = bytes;
    if (const RulesError *error = std::get_if<RulesError>(&read)) {
        // Said once; the rules last read well go on.
        if (!m_error || m_error->text() != error->text())
            m_warn(QStringLiteral("%1: %2; the rules read before are still watched").arg(m_path, error->text()));
        m_error = *error;
        emit changed();
        return;
    }
    const bool hadError = m_error.has_value();
    if (hadError)
        m_warn(QStringLiteral("%1 read again: %2 rules").arg(m_path).arg(std::get<RuleSet>(read).rules.size()));
    m_error.reset();
    const RuleSet &set = std::get<RuleSet>(read);
    m_filePush = set.push;
    // A rule kept under its name keeps its state: an edit elsewhere in the file sends nothing.
    std::vector<Watched> next;
    for (const Rule &rule : set.rules) {
        const auto kept = std::find_if(m_watched.begin(), m_watched.end(),
                                       [&](const Watched &w) { return w.rule.name == rule.name; });
        if (kept != m_watched.end()) {
            Watched w = *kept;
            w.rule = rule;
            w.lookedAt = false; // its condition may read otherwise now
            next.push_back(w);
        } else {
            next.push_back({rule, RuleWatch(rule.holdFor, rule.clearFor, rule.remindEvery), QString()});
        }
    }
    // No rules before and none now: nothing to say.
    bool nothingEither = m_watched.empty() && next.empty();
    m_watched = std::move(next);
    if (!m_restored)
        nothingEither = !restore() && nothingEither;
    if (!nothingEither || hadError)
        emit changed();
    if (m_startMs)
        observe(m_markets, Common::Clock::sinceBootMs());
}

bool RuleWatcher::restore()
{
    m_restored = true;
    if (!m_store)
        return false;
    const qint64 bootNow = Common::Clock::sinceBootMs();
    const qint64 wallNow = Common::Clock::wallUtc().toMSecsSinceEpoch();
    const auto boot = [&](qint64 wallMs) { return bootNow - std::max<qint64>(0, wallNow - wallMs); };
    for (const AlertStore::LogRow &row : m_store->log(int(LogKept)))
        m_log.push_back({row.rule, boot(row.startMs),
                         row.endMs ? std::optional<qint64>(boot(*row.endMs)) : std::nullopt, row.text});
    for (const AlertStore::Firing &f : m_store->firing()) {
        const auto w
            = std::find_if(m_watched.begin(), m_watched.end(), [&](const Watched &w) { return w.rule.name == f.rule; });
        if (w != m_watched.end()) {
            w->watch.resumeFiring(boot(f.sinceMs), bootNow);
            w->text = f.text;
        } else {
            m_store->end(f.rule, wallNow); // a rule taken out of the file meanwhile
        }
    }
    return !m_log.empty();
}

void RuleWatcher::observe(const WatchedMarkets &markets, qint64 nowMs)
{
    if (!m_startMs)
        m_startMs = nowMs;
    // Every market named gets a time it was last fresh: this one's, the last known, or the watch's start.
    WatchedMarkets seen = markets;
    for (auto &[name, market] : seen) {
        const auto before = m_markets.find(name);
        if (market.fresh)
            market.lastFreshMs = nowMs;
        else if (!market.lastFreshMs && before != m_markets.end())
            market.lastFreshMs = before->second.lastFreshMs;
        if (market.fresh)
            m_memory.record(name, nowMs, market.dollars);
    }
    qint64 longestMove = 0;
    for (Watched &w : m_watched) {
        for (const QString &name : w.rule.markets)
            if (!seen.count(name))
                seen[name] = WatchedMarket {false, 0, std::nullopt,
                                            m_markets.count(name) ? m_markets[name].lastFreshMs : m_startMs};
        if (w.rule.kind == Rule::Kind::Move)
            longestMove = std::max<qint64>(longestMove, w.rule.within.count());
    }
    for (auto &[name, market] : seen)
        if (!market.lastFreshMs)
            market.lastFreshMs = m_startMs;
    // A rule is looked at when a market it names changed, or when time alone moves it on.
    QSet<QString> moved;
    for (const auto &[name, market] : seen) {
        const auto before = m_markets.find(name);
        if (before == m_markets.end() || before->second.fresh != market.fresh
            || before->second.dollars != market.dollars || before->second.yuan != market.yuan)
            moved.insert(name);
    }
    m_markets = std::move(seen);
    m_memory.prune(nowMs, longestMove);
    bool stateChanged = false;
    for (Watched &w : m_watched) {
        const std::optional<qint64> due = w.watch.nextChangeMs();
        const bool named = std::any_of(w.rule.markets.begin(), w.rule.markets.end(),
                                       [&](const QString &m) { return moved.contains(m); });
        if (!named && w.lookedAt && w.rule.kind != Rule::Kind::Quiet && !(due && *due <= nowMs))
            continue;
        const RuleWatch::State before = w.watch.state();
        evaluate(w, nowMs);
        stateChanged = stateChanged || w.watch.state() != before;
    }
    scheduleNext(nowMs);
    if (stateChanged)
        emit changed();
}

void RuleWatcher::evaluate(Watched &w, qint64 nowMs)
{
    w.lookedAt = true;
    const RuleWatch::Event event = w.watch.look(conditionHolds(w.rule, m_markets, m_memory, nowMs), nowMs);
    if (event == RuleWatch::Event::None)
        return;
    // In words only when it is said: a thousand rules are looked at many times a second.
    const Verdict verdict = judge(w.rule, m_markets, m_memory, nowMs);
    w.text = verdict.text;
    AlertNotice notice;
    notice.rule = w.rule.name;
    notice.text = verdict.text;
    notice.push = w.rule.push.isEmpty() ? m_filePush : w.rule.push;
    switch (event) {
    case RuleWatch::Event::Onset:
        notice.kind = AlertNotice::Kind::Onset;
        m_log.push_back({w.rule.name, nowMs, std::nullopt, verdict.text});
        if (m_store)
            m_store->onset(w.rule.name, Common::Clock::wallUtc().toMSecsSinceEpoch(), verdict.text);
        if (m_log.size() > LogKept)
            m_log.pop_front();
        break;
    case RuleWatch::Event::Reminder: notice.kind = AlertNotice::Kind::Reminder; break;
    case RuleWatch::Event::End:
        notice.kind = AlertNotice::Kind::End;
        if (m_store)
            m_store->end(w.rule.name, Common::Clock::wallUtc().toMSecsSinceEpoch());
        for (auto entry = m_log.rbegin(); entry != m_log.rend(); ++entry)
            if (entry->rule == w.rule.name && !entry->endMs) {
                entry->endMs = nowMs;
                break;
            }
        break;
    case RuleWatch::Event::None: break;
    }
    emit this->notice(notice);
}

void RuleWatcher::scheduleNext(qint64 nowMs)
{
    std::optional<qint64> next;
    for (const Watched &w : m_watched) {
        std::optional<qint64> at = w.watch.nextChangeMs();
        // A quiet rule moves on with time alone, too.
        if (w.rule.kind == Rule::Kind::Quiet) {
            const auto m = m_markets.find(w.rule.markets[0]);
            if (m != m_markets.end() && !m->second.fresh && m->second.lastFreshMs)
                at = at ? std::min(*at, *m->second.lastFreshMs + w.rule.quietFor.count())
                        : *m->second.lastFreshMs + w.rule.quietFor.count();
        }
        if (at && *at > nowMs && (!next || *at < *next))
            next = at;
    }
    if (next)
        m_next->start(std::chrono::milliseconds(*next - nowMs));
    else
        m_next->stop();
}

QByteArray RuleWatcher::alertsJson(const QDateTime &wallNow, qint64 nowMs) const
{
    const auto iso = [&](qint64 ms) { return wallNow.addMSecs(ms - nowMs).toUTC().toString(Qt::ISODateWithMs); };
    QJsonArray rules;
    for (const Watched &w : m_watched) {
        // In words as it stands now; what it said at its onset while it cannot tell.
        const QString text = m_startMs ? judge(w.rule, m_markets, m_memory, nowMs).text : w.text;
        QJsonObject o {{"name", w.rule.name},
                       {"state", stateName(w.watch.state())},
                       {"since", iso(w.watch.stateSinceMs())},
                       {"text", w.watch.state() == RuleWatch::State::Unknown && !w.text.isEmpty() ? w.text : text},
                       {"markets", QJsonArray::fromStringList(w.rule.markets)}};
        if (w.watch.firing())
            o.insert("firingSince", iso(w.watch.firingSinceMs()));
        if (w.watch.state() == RuleWatch::State::Unknown)
            o.insert("reason", text); // why it cannot tell now (its text may be its last onset's)
        rules.append(o);
    }
    QJsonArray log;
    for (const LogEntry &e : m_log)
        log.append(QJsonObject {{"rule", e.rule},
                                {"start", iso(e.startMs)},
                                {"end", e.endMs ? QJsonValue(iso(*e.endMs)) : QJsonValue()},
                                {"text", e.text}});
    QJsonObject file {{"path", m_path}, {"error", m_error ? QJsonValue(m_error->text()) : QJsonValue()}};
    return QJsonDocument(QJsonObject {{"rules", rules}, {"log", log}, {"file", file}}).toJson(QJsonDocument::Compact);
}

} // namespace Gateway
