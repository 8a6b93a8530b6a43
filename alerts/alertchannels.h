#pragma once
#include "push/receivers.h"

#include <QImage>
#include <QObject>
#include <QStringList>
#include <QUrl>
#include <optional>

namespace Notify {
class DesktopNotifier;
} // namespace Notify
namespace Proxies {
class ProxyRoutes;
} // namespace Proxies
namespace Push {
class AlertPush;
} // namespace Push

namespace Alerts {

// The ways an alert reaches its user besides the red window and the sound:
// the desktop's notification, and a push to a phone away from the desk (by
// a receiver of the quote service's rules file, or an address). They follow whether any condition holds from one
// evaluation to the next: the notification comes at the onset, is replaced while the alert holds, and goes when it
// ends; the push is sent at the onset and at the end.
class AlertChannels : public QObject {
    Q_OBJECT
public:
    struct Settings {
        bool desktopNotifications = true;
        std::optional<Push::Receiver> push; // none: no push
        Proxies::ProxyRoutes *proxyRoutes = nullptr; // the program's, which the push goes by; none: direct
    };

    // `shownNotifications`: the file the notification shown is written down
    // in, for the next start to withdraw should the program die; empty: none.
    AlertChannels(const Settings &settings, const QImage &icon, QObject *parent = nullptr,
                  const QString &shownNotifications = QString());

    // After each evaluation: whether any condition holds, and a text for each that does.
    void report(bool holding, const QStringList &conditions);

    Notify::DesktopNotifier *notifier() const { return m_notifier; }
    Push::AlertPush *push() const { return m_push; }

    static QString onsetTitle() { return QStringLiteral("Tikvora — 达到提醒条件"); }
    static QString endTitle() { return QStringLiteral("Tikvora — 提醒条件已解除"); }

signals:
    // The user asked, from the notification, to see the main window.
    void showWindowAsked();

private:
    Notify::DesktopNotifier *m_notifier = nullptr;
    Push::AlertPush *m_push = nullptr;
    bool m_holding = false;
};

} // namespace Alerts
