#include "gateway/watch/answers.h"

#include <QRegularExpression>
#include <algorithm>

namespace Gateway {

namespace {
constexpr qint64 MinuteMs = 60 * 1000;
constexpr qint64 LongestSnoozeMs = 30 * 24 * 60 * MinuteMs;
// The log kept in memory without a store.
constexpr size_t LogKept = 1000;

// The writes of one answer, flushed once.
struct Together {
    explicit Together(AlertStore *store)
    {
        if (store)
            batch.emplace(*store);
    }
    std::optional<AlertStore::Batch> batch;
};
} // namespace

std::optional<SnoozeLength> snoozeLengthNamed(const QString &name)
{
    if (name == QLatin1String("15m"))
        return SnoozeLength::QuarterHour;
    if (name == QLatin1String("1h"))
        return SnoozeLength::Hour;
    if (name == QLatin1String("4h"))
        return SnoozeLength::FourHours;
    if (name == QLatin1String("morning"))
        return SnoozeLength::Morning;
    return std::nullopt;
}

QDateTime snoozeEnd(SnoozeLength length, const QDateTime &now)
{
    switch (length) {
    case SnoozeLength::QuarterHour: return now.addSecs(15 * 60);
    case SnoozeLength::Hour: return now.addSecs(3600);
    case SnoozeLength::FourHours: return now.addSecs(4 * 3600);
    case SnoozeLength::Morning: {
        const QDateTime local = now.toLocalTime();
        QDateTime morning(local.date(), QTime(8, 0), Qt::LocalTime);
        if (morning <= local)
            morning = QDateTime(local.date().addDays(1), QTime(8, 0), Qt::LocalTime);
        return morning;
    }
    }
    return now;
}

std::variant<QDateTime, QString> snoozeEndGiven(const QString &text, const QDateTime &now)
{
    const QString given = text.trimmed();
    QDateTime end;
    static const QRegularExpression clockTime(QStringLiteral("^\\d{1,2}:\\d{2}$"));
    if (clockTime.match(given).hasMatch()) {
        const QTime at = QTime::fromString(given, QStringLiteral("H:mm"));
        if (!at.isValid())
            return QStringLiteral("“%1”不是一个时刻").arg(given.left(40));
        const QDateTime local = now.toLocalTime();
        end = QDateTime(local.date(), at, Qt::LocalTime);
        if (end <= local)
            end = QDateTime(local.date().addDays(1), at, Qt::LocalTime);
    } else {
        end = QDateTime::fromString(given, Qt::ISODate);
        if (!end.isValid())
            return QStringLiteral("静音的结束时间应写成 2027-01-05T09:00 或 09:00，而不是“%1”").arg(given.left(40));
    }
    if (end <= now)
        return QStringLiteral("静音的结束时间已经过去了");
    if (now.msecsTo(end) > LongestSnoozeMs)
        return QStringLiteral("静音最长 30 天");
    return end;
}

QString snoozeEndText(const QDateTime &end, const QDateTime &now)
{
    const QDateTime local = end.toLocalTime();
    const QDate today = now.toLocalTime().date();
    const QString clock = local.toString(QStringLiteral("HH:mm"));
    if (local.date() == today)
        return clock;
    if (local.date() == today.addDays(1))
        return QStringLiteral("明天 ") + clock;
    return QStringLiteral("%1月%2日 %3").arg(local.date().month()).arg(local.date().day()).arg(clock);
}

QString answerSourceText(const QString &from)
{
    if (from == QLatin1String("telegram"))
        return QStringLiteral("Telegram");
    if (from == QLatin1String("desktop"))
        return QStringLiteral("桌面通知");
    if (from == QLatin1String("page"))
        return QStringLiteral("页面");
    return from;
}

RuleAnswers::RuleAnswers(AlertStore *store) : m_store(store)
{
    if (m_store)
        for (const AlertStore::Answer &a : m_store->answers())
            m_answers[a.rule] = a;
}

const AlertStore::Answer *RuleAnswers::of(const QString &rule) const
{
    const auto found = m_answers.find(rule);
    return found == m_answers.end() ? nullptr : &found->second;
}

AlertStore::Answer &RuleAnswers::entry(const QString &rule)
{
    AlertStore::Answer &a = m_answers[rule];
    a.rule = rule;
    return a;
}

bool RuleAnswers::empty(const AlertStore::Answer &a)
{
    return !a.acknowledgedOnsetMs && !a.snoozedUntilMs && !a.liftedAtMs && a.escalations == 0;
}

void RuleAnswers::keep(const AlertStore::Answer &answer)
{
    if (!m_store)
        return;
    if (empty(answer))
        m_store->forgetAnswer(answer.rule);
    else
        m_store->keepAnswer(answer);
}

void RuleAnswers::logged(const AlertStore::AnswerRow &row)
{
    if (m_store) {
        m_store->logAnswer(row);
        return;
    }
    m_log.push_back(row);
    if (m_log.size() > LogKept)
        m_log.erase(m_log.begin());
}

void RuleAnswers::acknowledge(const QString &rule, qint64 onsetMs, qint64 nowMs, const QString &from)
{
    AlertStore::Answer &a = entry(rule);
    a.acknowledgedOnsetMs = onsetMs;
    a.acknowledgedAtMs = nowMs;
    a.acknowledgedFrom = from;
    const Together together(m_store);
    keep(a);
    logged({rule, nowMs, QStringLiteral("acknowledged"), from, std::nullopt});
}

bool RuleAnswers::acknowledged(const QString &rule, qint64 onsetMs) const
{
    const AlertStore::Answer *a = of(rule);
    return a && a->acknowledgedOnsetMs == onsetMs;
}

void RuleAnswers::snooze(const QString &rule, qint64 untilMs, qint64 nowMs, const QString &from)
{
    AlertStore::Answer &a = entry(rule);
    a.snoozedUntilMs = untilMs;
    a.snoozedAtMs = nowMs;
    a.snoozedFrom = from;
    a.liftedAtMs.reset();
    a.liftedFrom.clear();
    const Together together(m_store);
    keep(a);
    logged({rule, nowMs, QStringLiteral("snoozed"), from, untilMs});
}

bool RuleAnswers::lift(const QString &rule, qint64 nowMs, const QString &from)
{
    if (!snoozed(rule, nowMs))
        return false;
    AlertStore::Answer &a = entry(rule);
    const std::optional<qint64> until = a.snoozedUntilMs;
    a.snoozedUntilMs.reset();
    a.liftedAtMs = nowMs;
    a.liftedFrom = from;
    const Together together(m_store);
    keep(a);
    logged({rule, nowMs, QStringLiteral("lifted"), from, until});
    return true;
}

bool RuleAnswers::snoozed(const QString &rule, qint64 nowMs) const
{
    const AlertStore::Answer *a = of(rule);
    return a && a->snoozedUntilMs && *a->snoozedUntilMs > nowMs;
}

QStringList RuleAnswers::endSnoozes(qint64 nowMs)
{
    QStringList ended;
    const Together together(m_store);
    for (auto &[rule, a] : m_answers)
        if (a.snoozedUntilMs && *a.snoozedUntilMs <= nowMs) {
            const qint64 until = *a.snoozedUntilMs;
            a.snoozedUntilMs.reset();
            keep(a);
            logged({rule, nowMs, QStringLiteral("snooze-ended"), QString(), until});
            ended << rule;
        }
    return ended;
}

std::optional<qint64> RuleAnswers::nextSnoozeEndMs() const
{
    std::optional<qint64> next;
    for (const auto &[rule, a] : m_answers)
        if (a.snoozedUntilMs)
            next = std::min(next.value_or(*a.snoozedUntilMs), *a.snoozedUntilMs);
    return next;
}

void RuleAnswers::onset(const QString &rule)
{
    const auto found = m_answers.find(rule);
    if (found == m_answers.end())
        return;
    AlertStore::Answer &a = found->second;
    if (!a.acknowledgedOnsetMs && a.escalations == 0)
        return;
    a.acknowledgedOnsetMs.reset();
    a.acknowledgedFrom.clear();
    a.acknowledgedAtMs = 0;
    a.escalations = 0;
    a.escalatedAtMs = 0;
    keep(a);
}

void RuleAnswers::escalated(const QString &rule, qint64 nowMs, const QString &receivers)
{
    AlertStore::Answer &a = entry(rule);
    a.escalatedAtMs = nowMs;
    ++a.escalations;
    const Together together(m_store);
    keep(a);
    logged({rule, nowMs, QStringLiteral("escalated"), receivers, std::nullopt});
}

void RuleAnswers::keepOnly(const QStringList &rules)
{
    for (auto at = m_answers.begin(); at != m_answers.end();) {
        if (rules.contains(at->first)) {
            ++at;
            continue;
        }
        if (m_store)
            m_store->forgetAnswer(at->first);
        at = m_answers.erase(at);
    }
}

std::vector<AlertStore::AnswerRow> RuleAnswers::log(int count) const
{
    if (m_store)
        return m_store->answerLog(count);
    return {m_log.end() - std::min<qint64>(count, qint64(m_log.size())), m_log.end()};
}

} // namespace Gateway
