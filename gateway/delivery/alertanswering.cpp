#include "gateway/delivery/alertanswering.h"
#include "gateway/delivery/alertdelivery.h"
#include "common/clock.h"

#include <QRandomGenerator>
#include <QTimer>
#include <algorithm>

namespace Gateway {

namespace {
// The longest a look at the snoozes and escalations waits: a timer does not
// count a sleep of the machine, the wall clock does.
constexpr qint64 LongestWaitMs = 60 * 1000;

qint64 wallNowMs()
{
    return Common::Clock::wallUtc().toMSecsSinceEpoch();
}
} // namespace

AlertAnswering::AlertAnswering(AlertDelivery &delivery, const Settings &settings, QObject *parent)
    : QObject(parent), m_delivery(delivery), m_settings(settings), m_answers(std::make_unique<RuleAnswers>()),
      m_timer(new QTimer(this))
{
    m_timer->setSingleShot(true);
    connect(m_timer, &QTimer::timeout, this, &AlertAnswering::look);
    connect(&delivery, &AlertDelivery::desktopAnswered, this, [this](const QString &rule, const QString &answer) {
        if (answer == QLatin1String("acknowledge"))
            acknowledge(rule, QStringLiteral("desktop"));
        else
            snooze(rule, snoozeEnd(SnoozeLength::Hour, Common::Clock::wallUtc()), QStringLiteral("desktop"));
    });
    m_key.resize(32);
    QRandomGenerator::system()->fillRange(reinterpret_cast<quint32 *>(m_key.data()), 8);
}

AlertAnswering::~AlertAnswering() = default;

void AlertAnswering::keep(AlertStore *store)
{
    m_store = store;
    m_answers = std::make_unique<RuleAnswers>(store);
    if (store)
        if (const QByteArray kept = store->buttonKey(); !kept.isEmpty())
            m_key = kept;
    schedule();
}

std::optional<qint64> AlertAnswering::onsetOf(const QString &rule) const
{
    const auto found = m_firing.find(rule);
    return found == m_firing.end() ? std::nullopt : std::optional<qint64>(found->second.onsetMs);
}

std::vector<Push::PushMessage::Button> AlertAnswering::buttonsFor(const QString &rule, qint64 onsetMs,
                                                                  bool snoozed) const
{
    using Push::ButtonAnswer;
    if (snoozed)
        return {{QStringLiteral("取消静音"), Push::buttonData(ButtonAnswer::Lift, rule, onsetMs, m_key)}};
    return {{QStringLiteral("知道了"), Push::buttonData(ButtonAnswer::Acknowledge, rule, onsetMs, m_key)},
            {QStringLiteral("静音 1 小时"), Push::buttonData(ButtonAnswer::SnoozeHour, rule, onsetMs, m_key)},
            {QStringLiteral("静音到明早"), Push::buttonData(ButtonAnswer::SnoozeMorning, rule, onsetMs, m_key)}};
}

void AlertAnswering::send(AlertNotice notice)
{
    if (notice.kind != Push::AlertEvent::End)
        if (const std::optional<qint64> onset = onsetOf(notice.rule)) {
            notice.buttons = buttonsFor(notice.rule, *onset, false);
            readTelegram(notice);
        }
    m_delivery.deliver(notice);
}

void AlertAnswering::take(const AlertNotice &notice)
{
    // A snooze over by now ends first: a reminder at its end is the one message that says the rule still holds
    // (and at its end, the rule no longer does).
    if (notice.kind == Push::AlertEvent::End)
        m_firing.erase(notice.rule);
    if (const AlertStore::Answer *a = m_answers->of(notice.rule);
        a && a->snoozedUntilMs && *a->snoozedUntilMs <= wallNowMs()) {
        look();
        if (notice.kind == Push::AlertEvent::Reminder)
            return;
    }
    const qint64 now = wallNowMs();
    const QString &rule = notice.rule;
    switch (notice.kind) {
    case Push::AlertEvent::Onset: {
        // Its start as the store keeps it, which the buttons name.
        qint64 onset = now;
        if (m_store)
            for (const AlertStore::Firing &f : m_store->firing())
                if (f.rule == rule)
                    onset = f.sinceMs;
        m_answers->onset(rule);
        m_firing[rule] = Firing {onset, notice, std::nullopt};
        if (!m_answers->snoozed(rule, now))
            send(notice);
        break;
    }
    case Push::AlertEvent::Reminder: {
        const auto firing = m_firing.find(rule);
        if (firing != m_firing.end())
            firing->second.notice.text = notice.text, firing->second.notice.markets = notice.markets;
        const bool answered = firing != m_firing.end() && m_answers->acknowledged(rule, firing->second.onsetMs);
        if (!answered && !m_answers->snoozed(rule, now))
            send(notice);
        break;
    }
    case Push::AlertEvent::End:
        m_firing.erase(rule);
        // Acknowledged, its end still goes; snoozed, nothing goes but the desktop's notification.
        if (m_answers->snoozed(rule, now))
            m_delivery.withdraw(rule);
        else
            m_delivery.deliver(notice);
        break;
    default: m_delivery.deliver(notice); break;
    }
    schedule();
}

void AlertAnswering::resume(const AlertNotice &notice)
{
    qint64 onset = wallNowMs();
    if (m_store)
        for (const AlertStore::Firing &f : m_store->firing())
            if (f.rule == notice.rule)
                onset = f.sinceMs;
    m_firing[notice.rule] = Firing {onset, notice, std::nullopt};
    // Its buttons went before the restart: their presses are still read.
    readTelegram(notice);
    if (!m_answers->snoozed(notice.rule, wallNowMs()) && !m_answers->acknowledged(notice.rule, onset))
        m_delivery.resume(notice);
    schedule();
}

void AlertAnswering::rulesTaken(const QStringList &rules, const Push::Receivers &receivers, bool readWell)
{
    m_rules = rules;
    m_receivers = receivers;
    if (readWell)
        m_answers->keepOnly(rules);
    for (auto at = m_firing.begin(); at != m_firing.end();)
        at = rules.contains(at->first) ? std::next(at) : m_firing.erase(at);
    // A bot the file no longer has is read no more.
    for (auto at = m_readers.begin(); at != m_readers.end();) {
        const bool kept = std::any_of(receivers.begin(), receivers.end(), [&](const auto &r) {
            return r.second.kind == Push::ReceiverKind::Telegram && r.second.url.toString() == at->first;
        });
        if (kept) {
            ++at;
            continue;
        }
        delete at->second;
        at = m_readers.erase(at);
    }
    // The bots read already, with their receivers' chats now.
    for (const auto &[address, reader] : m_readers) {
        QStringList chats;
        for (const auto &[name, r] : receivers)
            if (r.kind == Push::ReceiverKind::Telegram && r.url.toString() == address)
                chats << r.chat;
        reader->setChats(chats);
    }
    schedule();
}

void AlertAnswering::readTelegram(const AlertNotice &notice)
{
    if (!m_settings.readTelegram)
        return;
    for (const Push::Receiver &to : m_delivery.receiversOf(notice)) {
        if (to.kind != Push::ReceiverKind::Telegram)
            continue;
        const QString address = to.url.toString();
        Push::TelegramUpdates *&reader = m_readers[address];
        if (reader)
            continue;
        // Every receiver of the same bot: a press in any of their chats is the service's.
        QStringList chats;
        for (const auto &[name, r] : m_receivers)
            if (r.kind == Push::ReceiverKind::Telegram && r.url.toString() == address)
                chats << r.chat;
        if (!chats.contains(to.chat))
            chats << to.chat;
        reader = new Push::TelegramUpdates(to, chats, m_settings.telegram, this);
        reader->setProxyRoutes(m_delivery.proxyRoutes()); // the pushes' way out
        connect(reader, &Push::TelegramUpdates::pressed, this,
                [this, reader](const Push::TelegramUpdates::Press &press) { pressed(reader, press); });
        reader->start();
    }
}

AlertAnswering::Result AlertAnswering::acknowledge(const QString &rule, const QString &from)
{
    if (!known(rule))
        return {404, QStringLiteral("没有这条规则")};
    const std::optional<qint64> onset = onsetOf(rule);
    if (!onset)
        return {409, QStringLiteral("这条规则现在没有在报警")};
    if (m_answers->acknowledged(rule, *onset))
        return {200, QStringLiteral("已经确认过了")};
    m_answers->acknowledge(rule, *onset, wallNowMs(), from);
    m_delivery.withdraw(rule); // seen
    schedule();
    emit changed();
    return {200, QStringLiteral("已确认")};
}

AlertAnswering::Result AlertAnswering::snooze(const QString &rule, const QDateTime &until, const QString &from)
{
    if (!known(rule))
        return {404, QStringLiteral("没有这条规则")};
    const QDateTime now = Common::Clock::wallUtc();
    if (until <= now)
        return {400, QStringLiteral("静音的结束时间已经过去了")};
    m_answers->snooze(rule, until.toMSecsSinceEpoch(), now.toMSecsSinceEpoch(), from);
    m_delivery.withdraw(rule);
    schedule();
    emit changed();
    return {200, QStringLiteral("已静音至 %1").arg(snoozeEndText(until, now))};
}

AlertAnswering::Result AlertAnswering::lift(const QString &rule, const QString &from)
{
    if (!known(rule))
        return {404, QStringLiteral("没有这条规则")};
    if (!m_answers->lift(rule, wallNowMs(), from))
        return {409, QStringLiteral("这条规则没有在静音")};
    // Holding still, it is on the desktop again (no push: the user has just looked).
    if (const auto firing = m_firing.find(rule);
        firing != m_firing.end() && !m_answers->acknowledged(rule, firing->second.onsetMs))
        m_delivery.resume(firing->second.notice);
    schedule();
    emit changed();
    return {200, QStringLiteral("已取消静音")};
}

void AlertAnswering::pressed(Push::TelegramUpdates *reader, const Push::TelegramUpdates::Press &press)
{
    const std::optional<Push::ButtonData> data = Push::readButtonData(press.data, m_key);
    if (!data)
        return reader->answer(press.queryId, QStringLiteral("这个按钮不是这台 Tikvora 的"));
    const auto rule = std::find_if(m_rules.begin(), m_rules.end(),
                                   [&](const QString &name) { return Push::ruleTag(name) == data->ruleTag; });
    if (rule == m_rules.end())
        return reader->answer(press.queryId, QStringLiteral("规则文件里已经没有这条规则"));
    const QString name = *rule;
    const std::optional<qint64> onset = onsetOf(name);
    const bool thisOnset = onset && *onset == data->onsetMs;
    const QDateTime now = Common::Clock::wallUtc();
    const QString who = press.by.isEmpty() ? QString() : QStringLiteral("，") + press.by;
    Result result;
    QString line;
    std::vector<Push::PushMessage::Button> buttons;
    switch (data->answer) {
    case Push::ButtonAnswer::Acknowledge:
        if (!thisOnset)
            return reader->answer(press.queryId, QStringLiteral("这次报警已经结束了"));
        result = acknowledge(name, QStringLiteral("telegram"));
        line = QStringLiteral("✅ 已确认（%1%2）").arg(now.toLocalTime().toString(QStringLiteral("HH:mm")), who);
        break;
    case Push::ButtonAnswer::SnoozeHour:
    case Push::ButtonAnswer::SnoozeMorning: {
        const QDateTime until = snoozeEnd(
            data->answer == Push::ButtonAnswer::SnoozeHour ? SnoozeLength::Hour : SnoozeLength::Morning, now);
        result = snooze(name, until, QStringLiteral("telegram"));
        line
            = QStringLiteral("🔕 %1（%2）").arg(result.text, press.by.isEmpty() ? QStringLiteral("Telegram") : press.by);
        buttons = buttonsFor(name, data->onsetMs, true);
        break;
    }
    case Push::ButtonAnswer::Lift:
        result = lift(name, QStringLiteral("telegram"));
        line = QStringLiteral("🔔 已取消静音（%1%2）").arg(now.toLocalTime().toString(QStringLiteral("HH:mm")), who);
        if (thisOnset && !m_answers->acknowledged(name, *onset))
            buttons = buttonsFor(name, *onset, false);
        break;
    }
    reader->answer(press.queryId, result.text);
    // What was done, said whole within the 4096 characters a message takes.
    if (result.status == 200)
        reader->edit(press.chat, press.messageId,
                     press.messageText.left(4000 - line.size()) + QStringLiteral("\n\n") + line, buttons);
}

std::optional<qint64> AlertAnswering::escalationDueMs(const QString &rule, const Firing &firing) const
{
    const std::optional<Escalation> escalation = escalationOf ? escalationOf(rule) : std::nullopt;
    if (!escalation || escalation->to.isEmpty() || m_answers->acknowledged(rule, firing.onsetMs))
        return std::nullopt;
    const AlertStore::Answer *a = m_answers->of(rule);
    if (a && a->escalations > 0)
        return escalation->every ? std::optional<qint64>(a->escalatedAtMs + escalation->every->count()) : std::nullopt;
    // A snooze is an answer too: escalation counts again from its end.
    return std::max(firing.onsetMs, firing.quietUntilMs.value_or(0)) + escalation->after.count();
}

void AlertAnswering::look()
{
    const qint64 now = wallNowMs();
    bool said = false;
    for (const QString &rule : m_answers->endSnoozes(now)) {
        said = true;
        const auto firing = m_firing.find(rule);
        if (firing == m_firing.end())
            continue;
        firing->second.quietUntilMs = now;
        // Once: the rule still holds.
        if (!m_answers->acknowledged(rule, firing->second.onsetMs)) {
            AlertNotice notice = firing->second.notice;
            notice.kind = Push::AlertEvent::SnoozeOver;
            send(notice);
        }
    }
    for (auto &[rule, firing] : m_firing) {
        const std::optional<qint64> due = escalationDueMs(rule, firing);
        if (!due || *due > now || m_answers->snoozed(rule, now))
            continue;
        const Escalation escalation = *escalationOf(rule);
        AlertNotice notice = firing.notice;
        notice.kind = Push::AlertEvent::Escalation;
        notice.receivers = escalation.to;
        notice.pushNamed = true;
        m_answers->escalated(rule, now, escalation.to.join(QStringLiteral(", ")));
        send(notice);
        said = true;
    }
    schedule();
    if (said)
        emit changed();
}

void AlertAnswering::tick()
{
    if (m_nextMs && wallNowMs() >= *m_nextMs)
        look();
}

void AlertAnswering::schedule()
{
    const qint64 now = wallNowMs();
    std::optional<qint64> next = m_answers->nextSnoozeEndMs();
    for (const auto &[rule, firing] : m_firing)
        if (const std::optional<qint64> due = escalationDueMs(rule, firing); due && !m_answers->snoozed(rule, now))
            next = std::min(next.value_or(*due), *due);
    m_nextMs = next;
    if (!next) {
        m_timer->stop();
        return;
    }
    m_timer->start(std::chrono::milliseconds(std::clamp<qint64>(*next - now, 0, LongestWaitMs)));
}

} // namespace Gateway
