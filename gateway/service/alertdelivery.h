#pragma once
#include "gateway/watch/rulebook.h"

#include <QObject>
#include <QUrl>
#include <map>

namespace Common {
class AlertPush;
class DesktopNotifier;
} // namespace Common

namespace Gateway {

// Where the rules' alerts go: one POST at the onset, at each reminder asked
// for, and at the end, to the rule's own address, else the rules file's,
// else the service's (--alert-url, TIKVORA_ALERT_URL); none when there is
// none. Addresses are never shown: a topic is as secret as a password. And
// a desktop notification while a rule fires, as the window shows its own.
class AlertDelivery : public QObject {
    Q_OBJECT
public:
    // With `notifications`, a firing rule is also a desktop notification,
    // from its onset to its end, where there is a session bus.
    AlertDelivery(const QString &alertUrl, bool notifications, QObject *parent = nullptr);

    // The page a push opens when clicked (the service's own), once it listens.
    void setPage(const QUrl &page) { m_page = page; }
    void deliver(const AlertNotice &notice);

    // The push's title of a notice.
    static QString title(const AlertNotice &notice);

private:
    void notify(const AlertNotice &notice);

    QString m_alertUrl;
    QUrl m_page;
    std::map<QString, Common::AlertPush *> m_pushes; // by address
    bool m_notifications;
    std::map<QString, Common::DesktopNotifier *> m_notifiers; // by rule, while it fires
};

} // namespace Gateway
