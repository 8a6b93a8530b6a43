#include "alerts/alertchannels.h"
#include "push/alertpush.h"
#include "notify/desktopnotifier.h"
#include "notify/shownnotifications.h"

namespace Alerts {

AlertChannels::AlertChannels(const Settings &settings, const QImage &icon, QObject *parent,
                             const QString &shownNotifications)
    : QObject(parent)
{
    if (settings.desktopNotifications) {
        std::shared_ptr<Notify::ShownNotifications> record;
        if (!shownNotifications.isEmpty())
            record = std::make_shared<Notify::ShownNotifications>(shownNotifications);
        m_notifier = new Notify::DesktopNotifier(icon, QStringLiteral("显示窗口"), this, std::move(record));
        connect(m_notifier, &Notify::DesktopNotifier::activated, this, &AlertChannels::showWindowAsked);
    }
    if (settings.push) {
        m_push = new Push::AlertPush(*settings.push, Push::AlertPush::Limits(), this);
        m_push->setProxyRoutes(settings.proxyRoutes);
    }
}

void AlertChannels::report(bool holding, const QStringList &conditions)
{
    const QString body = conditions.join(u'\n');
    if (holding) {
        if (m_notifier)
            m_notifier->show(onsetTitle(), body);
        if (m_push && !m_holding)
            m_push->send(onsetTitle(), body, true);
    } else if (m_holding) {
        if (m_notifier)
            m_notifier->close();
        if (m_push)
            m_push->send(endTitle(), QStringLiteral("已不再满足任何提醒条件。"), false);
    }
    m_holding = holding;
}

} // namespace Alerts
