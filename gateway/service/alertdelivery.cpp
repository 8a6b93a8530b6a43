#include "gateway/service/alertdelivery.h"
#include "common/alertpush.h"
#include "common/desktopnotifier.h"

#include <QDBusConnection>

namespace Gateway {

AlertDelivery::AlertDelivery(const QString &alertUrl, bool notifications, QObject *parent)
    : QObject(parent), m_alertUrl(alertUrl), m_notifications(notifications)
{
}

QString AlertDelivery::title(const AlertNotice &notice)
{
    switch (notice.kind) {
    case AlertNotice::Kind::Onset: return QStringLiteral("Tikvora — %1").arg(notice.rule);
    case AlertNotice::Kind::Reminder: return QStringLiteral("Tikvora — %1（仍在提醒）").arg(notice.rule);
    case AlertNotice::Kind::End: return QStringLiteral("Tikvora — %1（已解除）").arg(notice.rule);
    }
    return QString();
}

void AlertDelivery::deliver(const AlertNotice &notice)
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

void AlertDelivery::notify(const AlertNotice &notice)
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

} // namespace Gateway
