#include "gateway/service/watchedalerts.h"
#include "common/alertpush.h"
#include "common/clock.h"
#include "common/desktopnotifier.h"

#include <QDBusConnection>

#include <cstdio>

namespace Gateway {

namespace {
void say(const QString &text)
{
    std::fprintf(stderr, "tikvora-quoted: %s\n", qPrintable(text));
}
} // namespace

WatchedAlerts::WatchedAlerts(const QString &rulesPath, const QString &storePath, const QString &alertUrl,
                             bool notifications, QObject *parent)
    : QObject(parent), m_watcher(new RuleWatcher(rulesPath, say, this)), m_storePath(storePath), m_alertUrl(alertUrl),
      m_notifications(notifications)
{
    connect(m_watcher, &RuleWatcher::notice, this, &WatchedAlerts::deliver);
    connect(m_watcher, &RuleWatcher::changed, this, &WatchedAlerts::changed);
}

void WatchedAlerts::start()
{
    if (!m_storePath.isEmpty())
        m_watcher->keep(std::make_unique<AlertStore>(m_storePath, say));
    m_watcher->reload();
}

QString WatchedAlerts::title(const AlertNotice &notice)
{
    switch (notice.kind) {
    case AlertNotice::Kind::Onset: return QStringLiteral("Tikvora — %1").arg(notice.rule);
    case AlertNotice::Kind::Reminder: return QStringLiteral("Tikvora — %1（仍在提醒）").arg(notice.rule);
    case AlertNotice::Kind::End: return QStringLiteral("Tikvora — %1（已解除）").arg(notice.rule);
    }
    return QString();
}

void WatchedAlerts::deliver(const AlertNotice &notice)
{
    notify(notice);
    const QString url = notice.push.isEmpty() ? m_alertUrl : notice.push;
    if (url.isEmpty())
        return;
    Common::AlertPush *&push = m_pushes[url];
    if (!push)
        push = new Common::AlertPush(QUrl(url), this);
    push->send(title(notice), notice.text, notice.kind != AlertNotice::Kind::End, m_page);
}

void WatchedAlerts::notify(const AlertNotice &notice)
{
    // Only in a session with a bus: a service on a server has none.
    if (!m_notifications || !QDBusConnection::sessionBus().isConnected())
        return;
    Common::DesktopNotifier *&shown = m_notifiers[notice.rule];
    if (notice.kind == AlertNotice::Kind::End) {
        if (shown) {
            shown->close();
            shown->deleteLater();
        }
        m_notifiers.erase(notice.rule);
        return;
    }
    if (!shown)
        shown = new Common::DesktopNotifier(QImage(), QString(), this);
    shown->show(title(notice), notice.text);
}

QByteArray WatchedAlerts::json() const
{
    return m_watcher->alertsJson(Common::Clock::wallUtc(), Common::Clock::sinceBootMs());
}

} // namespace Gateway
