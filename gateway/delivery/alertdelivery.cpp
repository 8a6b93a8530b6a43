#include "gateway/delivery/alertdelivery.h"
#include "common/clock.h"
#include "notify/desktopnotifier.h"
#include "notify/shownnotifications.h"

#include <QDBusConnection>
#include <algorithm>
#include <cstdio>

namespace Gateway {

AlertDelivery::AlertDelivery(const Settings &settings, QObject *parent) : QObject(parent), m_settings(settings)
{
    // Only in a session with a bus: a service on a server has none.
    if (m_settings.notifications && QDBusConnection::sessionBus().isConnected())
        m_shown = std::make_shared<Notify::ShownNotifications>(m_settings.shownNotifications);
}

QString AlertDelivery::title(const AlertNotice &notice, bool simulated)
{
    switch (notice.kind) {
    case Push::AlertEvent::Onset: return Push::pushTitle(notice.rule, simulated);
    case Push::AlertEvent::Reminder: return Push::pushTitle(notice.rule + QStringLiteral("（仍在提醒）"), simulated);
    case Push::AlertEvent::End: return Push::pushTitle(notice.rule + QStringLiteral("（已解除）"), simulated);
    case Push::AlertEvent::Escalation:
        return Push::pushTitle(notice.rule + QStringLiteral("（无人确认，已升级）"), simulated);
    case Push::AlertEvent::SnoozeOver:
        return Push::pushTitle(notice.rule + QStringLiteral("（静音结束，仍在报警）"), simulated);
    case Push::AlertEvent::Test: break; // never a rule's
    }
    return QString();
}

QString AlertDelivery::text(const AlertNotice &notice, bool simulated)
{
    // First, so that a shortened message keeps it.
    return simulated ? QStringLiteral("【模拟行情，并非真实价格】\n") + notice.text : notice.text;
}

namespace {
// All a receiver is: a changed one is another.
QString keyOf(const Push::Receiver &receiver)
{
    return receiver.name + u'\n' + QLatin1String(Push::kindName(receiver.kind)) + u'\n' + receiver.url.toString()
        + u'\n' + receiver.secret + u'\n' + receiver.chat + u'\n' + receiver.level;
}
} // namespace

void AlertDelivery::setProxyRoutes(Proxies::ProxyRoutes *routes)
{
    m_proxyRoutes = routes;
    for (const auto &[key, push] : m_pushes)
        push->setProxyRoutes(routes);
}

Push::AlertPush *AlertDelivery::pushTo(const Push::Receiver &receiver)
{
    Push::AlertPush *&push = m_pushes[keyOf(receiver)];
    if (!push) {
        push = new Push::AlertPush(receiver, Push::AlertPush::Limits(), this);
        push->setProxyRoutes(m_proxyRoutes);
        connect(push, &Push::AlertPush::settled, this, &AlertDelivery::settled);
    }
    return push;
}

Push::Receiver AlertDelivery::receiverOf(const QString &push) const
{
    const auto named = m_receivers.find(push);
    return named != m_receivers.end() ? named->second : Push::Receiver::address(QUrl(push));
}

void AlertDelivery::deliver(const AlertNotice &notice)
{
    notify(notice);
    const std::vector<Push::Receiver> receivers = receiversOf(notice);
    if (receivers.empty())
        return;
    Push::PushMessage message;
    message.event = notice.kind;
    message.rule = notice.rule;
    message.title = title(notice, m_settings.simulated);
    message.text = text(notice, m_settings.simulated);
    message.simulated = m_settings.simulated;
    message.page = m_page;
    message.time = Common::Clock::wallUtc();
    message.markets = notice.markets;
    // The buttons are Telegram's; every other receiver is told where to answer.
    Push::PushMessage elsewhere = message;
    elsewhere.buttons.clear();
    const QUrl answerAt = m_settings.outside.isValid() ? m_settings.outside : m_page;
    if (!notice.buttons.empty()) {
        elsewhere.text += QStringLiteral("\n在 Tikvora 页面上确认")
            + (answerAt.isValid() ? QStringLiteral("：") + answerAt.toString() : QString());
        elsewhere.answers = m_settings.outside;
    }
    message.buttons = notice.buttons;
    for (const Push::Receiver &receiver : receivers)
        pushTo(receiver)->send(receiver.kind == Push::ReceiverKind::Telegram ? message : elsewhere);
}

std::vector<Push::Receiver> AlertDelivery::receiversOf(const AlertNotice &notice) const
{
    std::vector<Push::Receiver> receivers;
    if (!m_settings.push)
        return receivers;
    for (const QString &push : notice.receivers)
        receivers.push_back(receiverOf(push));
    const QString &alertUrl = m_settings.alertUrl;
    if (receivers.empty() && !notice.pushNamed && !alertUrl.isEmpty()) {
        // The service's own: an address, or a receiver of the rules file by its name.
        if (m_receivers.count(alertUrl) || alertUrl.contains(QLatin1String("://")))
            receivers.push_back(receiverOf(alertUrl));
    }
    return receivers;
}

void AlertDelivery::withdraw(const QString &rule)
{
    AlertNotice ended;
    ended.kind = Push::AlertEvent::End;
    ended.rule = rule;
    notify(ended);
}

void AlertDelivery::test(const Push::Receiver &receiver)
{
    pushTo(receiver)->send(testMessage(receiver.name, m_page, m_settings.simulated));
}

void AlertDelivery::takeReceivers(const Push::Receivers &receivers, const QStringList &addresses)
{
    m_receivers = receivers;
    // --alert-url's address is the service's own, whatever the file says.
    const bool ownAddress = m_settings.alertUrl.contains(QLatin1String("://"));
    for (auto at = m_pushes.begin(); at != m_pushes.end();) {
        const Push::Receiver &r = at->second->receiver();
        const auto now = receivers.find(r.name);
        const bool kept = r.name.isEmpty()
            ? std::any_of(addresses.begin(), addresses.end(), [&](const QString &a) { return QUrl(a) == r.url; })
                || (ownAddress && QUrl(m_settings.alertUrl) == r.url)
            : now != receivers.end() && keyOf(now->second) == at->first;
        if (kept) {
            ++at;
            continue;
        }
        if (const int waiting = at->second->waiting(); waiting > 0) {
            const QString what = r.name.isEmpty() ? QStringLiteral("the address %1").arg(Push::AlertPush::shown(r.url))
                                                  : QStringLiteral("receiver \"%1\"").arg(r.name);
            const QString text = QStringLiteral("%1 is no longer in the rules file: %2 push(es) waiting for it dropped")
                                     .arg(what)
                                     .arg(waiting);
            if (warn)
                warn(text);
            else
                std::fprintf(stderr, "tikvora-quoted: %s\n", qPrintable(text));
        }
        delete at->second; // its queue, its retries, its address and secret
        at = m_pushes.erase(at);
    }
}

Push::PushMessage AlertDelivery::testMessage(const QString &receiverName, const QUrl &page, bool demo)
{
    Push::PushMessage message;
    message.event = Push::AlertEvent::Test;
    message.title = demo ? QStringLiteral("Tikvora — 测试消息（演示模式）") : QStringLiteral("Tikvora — 测试消息");
    message.text = demo ? QStringLiteral("这是一条演示模式的测试消息。演示模式的提醒是模拟行情，只在加 --push 时推送，"
                                         "并标明“模拟行情”，会这样送到“%1”。")
                              .arg(receiverName)
                        : QStringLiteral("这是一条测试消息：提醒会这样送到“%1”。").arg(receiverName);
    message.page = page;
    message.time = Common::Clock::wallUtc();
    return message;
}

std::vector<AlertDelivery::Report> AlertDelivery::report() const
{
    std::map<QString, Report> byName;
    for (const auto &[key, push] : m_pushes) {
        Report r {push->receiver().name, push->receiver().kind, push->lastResult()};
        auto [at, isNew] = byName.emplace(r.name, r);
        if (!isNew && r.last && (!at->second.last || at->second.last->when < r.last->when))
            at->second = r;
    }
    std::vector<Report> out;
    for (auto &[name, r] : byName)
        out.push_back(r);
    return out;
}

void AlertDelivery::notify(const AlertNotice &notice)
{
    // Only in a session with a bus: a service on a server has none.
    if (!m_settings.notifications || !QDBusConnection::sessionBus().isConnected())
        return;
    Notify::DesktopNotifier *&shown = m_notifiers[notice.rule];
    if (notice.kind == Push::AlertEvent::End) {
        if (shown) {
            shown->close();
            shown->deleteLater();
        }
        m_notifiers.erase(notice.rule);
        return;
    }
    if (!shown) {
        shown = new Notify::DesktopNotifier(QImage(), QString(), this, m_shown);
        // Answered where it is shown, where the desktop offers actions.
        shown->setActions({{QStringLiteral("acknowledge"), QStringLiteral("知道了")},
                           {QStringLiteral("snooze"), QStringLiteral("静音 1 小时")}},
                          QStringLiteral("在 Tikvora 页面上确认"));
        connect(shown, &Notify::DesktopNotifier::actionChosen, this,
                [this, rule = notice.rule](const QString &key) { emit desktopAnswered(rule, key); });
    }
    shown->show(title(notice, m_settings.simulated), text(notice, m_settings.simulated));
}

} // namespace Gateway
