#pragma once
#include "gateway/watch/rulewatcher.h"

#include <QObject>
#include <QUrl>
#include <map>

namespace Common {
class AlertPush;
class DesktopNotifier;
} // namespace Common

namespace Gateway {

// The alert rules the service watches, and where their alerts go: one POST
// at the onset, at each reminder asked for, and at the end, to the rule's
// own address, else the rules file's, else the service's (--alert-url,
// TIKVORA_ALERT_URL); none when there is none. Addresses are never shown:
// a topic is as secret as a password. And a desktop notification while a
// rule fires, as the window shows its own.
class WatchedAlerts : public QObject {
    Q_OBJECT
public:
    // `storePath`: where the rules' states and the alert log are kept (empty:
    // nowhere). With `notifications`, a firing rule is also a desktop
    // notification, from its onset to its end, where there is a session bus.
    WatchedAlerts(const QString &rulesPath, const QString &storePath, const QString &alertUrl, bool notifications,
                  QObject *parent = nullptr);

    // Opens the store and reads the rules (at start; the file is followed from then on).
    void start();
    // Reads the rules file again: changed or not (SIGHUP), or if changed.
    void reload(bool always) { m_watcher->reload(always); }
    void observe(const WatchedMarkets &markets, qint64 nowMs) { m_watcher->observe(markets, nowMs); }
    // The page a push opens when clicked (the service's own), once it listens.
    void setPage(const QUrl &page) { m_page = page; }
    // GET /alerts.
    QByteArray json() const;
    const RuleWatcher &watcher() const { return *m_watcher; }

    // The push's title of a notice.
    static QString title(const AlertNotice &notice);

signals:
    // A rule's state, the rules or the file's error changed.
    void changed();

private:
    void deliver(const AlertNotice &notice);
    void notify(const AlertNotice &notice);

    RuleWatcher *m_watcher;
    QString m_storePath;
    QString m_alertUrl;
    QUrl m_page;
    std::map<QString, Common::AlertPush *> m_pushes; // by address
    bool m_notifications;
    std::map<QString, Common::DesktopNotifier *> m_notifiers; // by rule, while it fires
};

} // namespace Gateway
