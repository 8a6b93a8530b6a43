/*
 * Turns each alert notice into a desktop notification and one push message per receiver, holding
 * the long-lived senders and notifiers that carry them. deliver() notifies the desktop first,
 * resolves the receivers, then hands each message to a sender found or made by pushTo(). Onset and
 * end messages also get a store row, which m_kept ties to the sender's ticket until the sender
 * reports it settled. takeReceivers() has to come before sendKept() and deliver(), since both
 * resolve names through m_receivers; it also removes the senders whose receiver is gone or
 * changed, along with their rows.
 */
#include "gateway/delivery/alertdelivery.h"
#include "common/clock.h"
#include "gateway/watch/alertstore.h"
#include "notify/desktopnotifier.h"
#include "notify/shownnotifications.h"

#include <QDBusConnection>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <algorithm>
#include <cstdio>

namespace Gateway {

// m_shown is one record shared by the notifiers notify() makes later; it stays null when
// notifications are off or no session bus is connected, and is handed on as null then.
AlertDelivery::AlertDelivery(const Settings &settings, QObject *parent) : QObject(parent), m_settings(settings)
{
    // Only in a session with a bus: a service on a server has none.
    if (m_settings.notifications && QDBusConnection::sessionBus().isConnected())
        m_shown = std::make_shared<Notify::ShownNotifications>(m_settings.shownNotifications);
}

QString AlertDelivery::title(const AlertNotice &notice, bool simulated)
{
    // There is no default case, so a compiler that checks switches over enums can point out a kind
    // added to AlertEvent but not here. Test breaks out to the empty title below, since
    // testMessage() writes its own.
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
    // The key of m_pushes. If just the secret of a receiver changes, its key differs: pushTo()
    // then makes a second sender, and takeReceivers() finds the old key no longer matching and
    // removes the old one. A field added to Receiver that affects sending belongs here too, or a
    // change to it would go on using the old sender.
    return receiver.name + u'\n' + QLatin1String(Push::kindName(receiver.kind)) + u'\n' + receiver.url.toString()
        + u'\n' + receiver.secret + u'\n' + receiver.chat + u'\n' + receiver.level;
}

// What a kept message's row says of its receiver: its name, or the address given alone.
QString keptName(const Push::Receiver &receiver)
{
    // sendKept() reads this back after a restart: it looks the string up among the receivers'
    // names first, then compares it as an address, so it has to stay one or the other.
    return receiver.name.isEmpty() ? receiver.url.toString() : receiver.name;
}

// Writes a message as compact JSON for its store row; keptMessage() reads it back, so a field
// added to one needs adding to the other or it is lost over a restart.
QByteArray keptForm(const Push::PushMessage &m)
{
    QJsonArray markets;
    for (const Push::PushMessage::Market &market : m.markets) {
        QJsonObject o {{"name", market.name}};
        // An absent price is left out rather than written as 0, so that the reader can tell "no
        // price" from a price of zero.
        if (market.dollars)
            o.insert("dollars", *market.dollars);
        // JSON numbers are doubles, exact for whole numbers up to 2^53 (9007199254740992). The
        // time in milliseconds, about 1.7e12, goes the same way and is far below that.
        if (market.yuan)
            o.insert("yuan", double(*market.yuan));
        markets.append(o);
    }
    QJsonArray buttons;
    // The button's data is bytes, which a JSON string could not hold unchanged, hence base64 here
    // and its reverse in keptMessage().
    for (const Push::PushMessage::Button &b : m.buttons)
        buttons.append(QJsonObject {{"label", b.label}, {"data", QString::fromLatin1(b.data.toBase64())}});
    return QJsonDocument(QJsonObject {{"event", QLatin1String(Push::eventName(m.event))},
                                      {"rule", m.rule},
                                      {"title", m.title},
                                      {"text", m.text},
                                      {"page", m.page.toString()},
                                      {"timeMs", double(m.time.toMSecsSinceEpoch())},
                                      {"simulated", m.simulated},
                                      {"answers", m.answers.toString()},
                                      {"markets", markets},
                                      {"buttons", buttons}})
        .toJson(QJsonDocument::Compact);
}

Push::PushMessage keptMessage(const QByteArray &form)
{
    const QJsonObject o = QJsonDocument::fromJson(form).object();
    Push::PushMessage m;
    // Just onsets and ends are kept by sendKeeping(), so two outcomes are enough: whatever is not
    // "end" is read as an onset. Keeping another kind there would need a case here.
    m.event = o.value("event").toString() == QLatin1String("end") ? Push::AlertEvent::End : Push::AlertEvent::Onset;
    m.rule = o.value("rule").toString();
    m.title = o.value("title").toString();
    m.text = o.value("text").toString();
    m.page = QUrl(o.value("page").toString());
    m.time = QDateTime::fromMSecsSinceEpoch(qint64(o.value("timeMs").toDouble()), Qt::UTC);
    m.simulated = o.value("simulated").toBool();
    m.answers = QUrl(o.value("answers").toString());
    for (const QJsonValue &v : o.value("markets").toArray()) {
        const QJsonObject market = v.toObject();
        Push::PushMessage::Market entry {market.value("name").toString(), std::nullopt, std::nullopt};
        // Tested by presence and not by value: a stored 0 comes back as 0, a missing key as no
        // price.
        if (market.contains("dollars"))
            entry.dollars = market.value("dollars").toDouble();
        if (market.contains("yuan"))
            entry.yuan = qint64(market.value("yuan").toDouble());
        m.markets.push_back(entry);
    }
    for (const QJsonValue &v : o.value("buttons").toArray())
        m.buttons.push_back({v.toObject().value("label").toString(),
                             QByteArray::fromBase64(v.toObject().value("data").toString().toLatin1())});
    return m;
}
} // namespace

void AlertDelivery::setProxyRoutes(Proxies::ProxyRoutes *routes)
{
    // Remembered for senders made later by pushTo(), and passed at once to those that already
    // exist, so the order of this call and the first push does not matter.
    m_proxyRoutes = routes;
    for (const auto &[key, push] : m_pushes)
        push->setProxyRoutes(routes);
}

Push::AlertPush *AlertDelivery::pushTo(const Push::Receiver &receiver)
{
    // A reference into the map: a new key starts as a null pointer, and assigning below fills the
    // map's own slot. The lambda captures a copy of the pointer, so it does not depend on that
    // slot afterwards. The sender is a child of this object, and takeReceivers() deletes it
    // earlier when its receiver goes.
    Push::AlertPush *&push = m_pushes[keyOf(receiver)];
    if (!push) {
        push = new Push::AlertPush(receiver, Push::AlertPush::Limits(), this);
        push->setProxyRoutes(m_proxyRoutes);
        connect(push, &Push::AlertPush::messagesSettled, this, [this, push](const QList<quint64> &tickets, bool) {
            // Delivered, or given up after its attempts (said then): a next start would meet the same refusal.
            auto &kept = m_kept[push];
            for (const quint64 ticket : tickets)
                if (const auto row = kept.find(ticket); row != kept.end()) {
                    // Settled either way, the row goes from the store and from m_kept together.
                    // Tickets without a row, such as those of reminders and tests, are not found
                    // and are passed over.
                    if (m_store)
                        m_store->forgetOutgoing(row->second);
                    kept.erase(row);
                }
        });
        connect(push, &Push::AlertPush::settled, this, &AlertDelivery::settled);
    }
    return push;
}

void AlertDelivery::sendKeeping(Push::AlertPush *push, const QString &receiver, const Push::PushMessage &message)
{
    // Reminders, escalations and ended snoozes are sent but get no row, so a restart does not
    // repeat them.
    const bool kept = m_store && (message.event == Push::AlertEvent::Onset || message.event == Push::AlertEvent::End);
    // The row is written before the message is handed to the sender. Here 0 means no row, and then
    // no ticket is noted in m_kept.
    const qint64 row = kept ? m_store->keepOutgoing(receiver, keptForm(message)) : 0;
    const quint64 ticket = push->send(message);
    if (row != 0)
        m_kept[push][ticket] = row;
}

void AlertDelivery::forgetKept(Push::AlertPush *push)
{
    // Drops both the store's rows and the m_kept entry of one sender. Called before the sender is
    // deleted: the map's key is its pointer, and a later sender could be given the same address
    // and inherit the rows.
    const auto kept = m_kept.find(push);
    if (kept == m_kept.end())
        return;
    if (m_store) {
        const AlertStore::Batch together(*m_store);
        for (const auto &[ticket, row] : kept->second)
            m_store->forgetOutgoing(row);
    }
    m_kept.erase(kept);
}

void AlertDelivery::sendKept()
{
    // Without a store the flag is left unset, so a call after keep() still does the work. With
    // one, it runs once, however often the rules file is read again.
    if (m_keptSent || !m_store)
        return;
    m_keptSent = true;
    if (!m_settings.push)
        return; // the demo's, unless asked: kept for a run that pushes
    const AlertStore::Batch together(*m_store);
    int dropped = 0;
    for (const AlertStore::Outgoing &row : m_store->outgoing()) {
        const auto named = m_receivers.find(row.receiver);
        // An address counts as still wanted if the rules file lists it or it is the service's own.
        // Both sides are compared as QUrl, not as text.
        const bool address = row.receiver.contains(QLatin1String("://"))
            && (std::any_of(m_addresses.begin(), m_addresses.end(),
                            [&](const QString &a) { return QUrl(a) == QUrl(row.receiver); })
                || QUrl(m_settings.alertUrl) == QUrl(row.receiver));
        if (named == m_receivers.end() && !address) {
            m_store->forgetOutgoing(row.id); // a receiver the rules file no longer has
            ++dropped;
            continue;
        }
        Push::PushMessage message = keptMessage(row.message);
        message.title = QStringLiteral("（补发）") + message.title;
        Push::AlertPush *push
            = pushTo(named != m_receivers.end() ? named->second : Push::Receiver::address(QUrl(row.receiver)));
        // Sent directly rather than through sendKeeping(), so the row already there is reused
        // instead of a second one being written. The row keeps the original title, so another
        // restart before delivery adds the "（补发）" prefix once and not twice.
        m_kept[push][push->send(message)] = row.id;
    }
    if (dropped > 0) {
        const QString text
            = QStringLiteral("%1 alert message(s) not delivered before the restart dropped: their receiver is no "
                             "longer in the rules file")
                  .arg(dropped);
        if (warn)
            warn(text);
        else
            std::fprintf(stderr, "tikvora-quoted: %s\n", qPrintable(text));
    }
}

Push::Receiver AlertDelivery::receiverOf(const QString &push) const
{
    // Names win over addresses; a string that is no known name is taken as an address without a
    // check here. receiversOf() checks the service's own setting before calling this.
    const auto named = m_receivers.find(push);
    return named != m_receivers.end() ? named->second : Push::Receiver::address(QUrl(push));
}

void AlertDelivery::deliver(const AlertNotice &notice)
{
    // Before the receivers are looked at, so the desktop is told even when there is nobody to push
    // to.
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
    // The outside address is preferred as the one to show, the page's own is next, and with
    // neither valid the text ends without an address. The answers field takes the outside address
    // alone: with just a page set, the text names the page and answers stays empty.
    const QUrl answerAt = m_settings.outside.isValid() ? m_settings.outside : m_page;
    if (!notice.buttons.empty()) {
        elsewhere.text += QStringLiteral("\n在 Tikvora 页面上确认")
            + (answerAt.isValid() ? QStringLiteral("：") + answerAt.toString() : QString());
        elsewhere.answers = m_settings.outside;
    }
    message.buttons = notice.buttons;
    // Each receiver gets its own sendKeeping() call and so its own row: one onset to three
    // receivers makes three rows, each forgotten when its own push settles.
    for (const Push::Receiver &receiver : receivers)
        sendKeeping(pushTo(receiver), keptName(receiver),
                    receiver.kind == Push::ReceiverKind::Telegram ? message : elsewhere);
}

std::vector<Push::Receiver> AlertDelivery::receiversOf(const AlertNotice &notice) const
{
    std::vector<Push::Receiver> receivers;
    if (!m_settings.push)
        return receivers;
    for (const QString &push : notice.receivers)
        receivers.push_back(receiverOf(push));
    const QString &alertUrl = m_settings.alertUrl;
    // The service's own receiver steps in just when the notice has no receivers and pushNamed is
    // false. An alertUrl of "ops" is used while the rules file has a receiver "ops"; otherwise,
    // having no "://", it is skipped rather than turned into an address.
    if (receivers.empty() && !notice.pushNamed && !alertUrl.isEmpty()) {
        // The service's own: an address, or a receiver of the rules file by its name.
        if (m_receivers.count(alertUrl) || alertUrl.contains(QLatin1String("://")))
            receivers.push_back(receiverOf(alertUrl));
    }
    return receivers;
}

void AlertDelivery::withdraw(const QString &rule)
{
    // An end notice built for notify() alone: it closes the notification without going through
    // deliver(). The rule may still be firing, and its next notice makes a new notifier.
    AlertNotice ended;
    ended.kind = Push::AlertEvent::End;
    ended.rule = rule;
    notify(ended);
}

void AlertDelivery::test(const Push::Receiver &receiver)
{
    // Not kept in the store, and sent without asking receiversOf(), which is what lets it through
    // when pushes are withheld. Its sender stays in m_pushes, so the result shows in report().
    pushTo(receiver)->send(testMessage(receiver.name, m_page, m_settings.simulated));
}

void AlertDelivery::takeReceivers(const Push::Receivers &receivers, const QStringList &addresses)
{
    m_receivers = receivers;
    m_addresses = addresses;
    // --alert-url's address is the service's own, whatever the file says.
    const bool ownAddress = m_settings.alertUrl.contains(QLatin1String("://"));
    // The iterator is moved by hand because erase() invalidates the current one and returns the
    // next. An unnamed sender stays if its address is still listed or is the service's own; a
    // named one stays if the file has that name with an identical key, so a receiver "ops" with a
    // new chat loses its old sender here.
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
        // Counted and said before the deletion below, while the sender's queue and the receiver
        // that r refers to still exist.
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
        forgetKept(at->second);
        delete at->second; // its queue, its retries, its address and secret
        at = m_pushes.erase(at);
    }
}

Push::PushMessage AlertDelivery::testMessage(const QString &receiverName, const QUrl &page, bool demo)
{
    // The rule is left empty, since a test belongs to none.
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
        // Senders for bare addresses share the empty name, so they fold into one line. The newest
        // result wins: of two last heard at 10:00 and 10:05, the 10:05 one is reported, and a
        // sender with no result yet does not replace one that has a result.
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
    // Inserts a null entry for a rule not seen before. An end for a rule without a notification
    // therefore finds null, closes nothing, and has the entry erased again.
    Notify::DesktopNotifier *&shown = m_notifiers[notice.rule];
    if (notice.kind == Push::AlertEvent::End) {
        if (shown) {
            shown->close();
            // Deferred, because the end can come from within the notifier's own actionChosen
            // signal: desktopAnswered may lead back to withdraw(), and deleting the object while
            // it is emitting would be undefined behaviour.
            shown->deleteLater();
        }
        // After this the reference shown dangles, hence the return straight away.
        m_notifiers.erase(notice.rule);
        return;
    }
    if (!shown) {
        shown = new Notify::DesktopNotifier(QImage(), QString(), this, m_shown);
        // Answered where it is shown, where the desktop offers actions.
        shown->setActions({{QStringLiteral("acknowledge"), QStringLiteral("知道了")},
                           {QStringLiteral("snooze"), QStringLiteral("静音 1 小时")}},
                          QStringLiteral("在 Tikvora 页面上确认"));
        // The rule is captured by value, since the notice is gone by the time the user answers.
        // Connected once, when the notifier is made; connecting at each notice would emit an
        // answer several times.
        connect(shown, &Notify::DesktopNotifier::actionChosen, this,
                [this, rule = notice.rule](const QString &key) { emit desktopAnswered(rule, key); });
    }
    // Later notices of the same rule reuse its notifier, so a reminder goes through the one
    // already there rather than a second one.
    shown->show(title(notice, m_settings.simulated), text(notice, m_settings.simulated));
}

} // namespace Gateway
