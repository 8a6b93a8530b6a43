#pragma once
#include "common/alertpush.h"
#include "gateway/watch/rulebook.h"

#include <QObject>
#include <QUrl>
#include <functional>
#include <map>
#include <memory>
#include <vector>

namespace Common {
class DesktopNotifier;
class ShownNotifications;
} // namespace Common

namespace Gateway {

// Where the rules' alerts go: one push at the onset, at each reminder asked
// for, and at the end, to the rule's own receivers, else the rules file's,
// else the service's (--alert-url, TIKVORA_ALERT_URL: an address, or a
// receiver's name), each in its service's form; none when there is none.
// Addresses, tokens and secrets are never shown: receivers are said by their
// names. And a desktop notification while a rule fires, as the window shows
// its own.
class AlertDelivery : public QObject {
    Q_OBJECT
public:
    // With `notifications`, a firing rule is also a desktop notification,
    // from its onset to its end, where there is a session bus; those shown
    // are written down in the file `shownNotifications` (for the next start
    // to withdraw, should the service die). `receiver` finds a receiver of the
    // rules file by its name.
    AlertDelivery(const QString &alertUrl, bool notifications, const QString &shownNotifications,
                  std::function<std::optional<Common::Receiver>(const QString &)> receiver, QObject *parent = nullptr);

    // The page a push opens when clicked (the service's own), once it listens.
    void setPage(const QUrl &page) { m_page = page; }
    void deliver(const AlertNotice &notice);
    // A rule still firing after a restart (RuleBook::resumedFiring): on the
    // desktop again, not pushed again.
    void resume(const AlertNotice &notice) { notify(notice); }
    // A test message through `receiver`.
    void test(const Common::Receiver &receiver);

    // How the pushes fared, a line each receiver used so far: its name
    // (empty for the addresses given alone), its kind and its last result
    // (of the newest of that name, when it was changed).
    struct Report {
        QString name;
        Common::ReceiverKind kind;
        std::optional<Common::AlertPush::Result> last;
    };
    std::vector<Report> report() const;

    // The push's title of a notice.
    static QString title(const AlertNotice &notice);
    // What a test sends (the command's test alike).
    static Common::PushMessage testMessage(const QString &receiverName, const QUrl &page);

signals:
    // A push was delivered or given up: the report reads differently.
    void settled();

private:
    Common::AlertPush *pushTo(const Common::Receiver &receiver);
    void notify(const AlertNotice &notice);

    QString m_alertUrl;
    std::function<std::optional<Common::Receiver>(const QString &)> m_receiver;
    QUrl m_page;
    std::map<QString, Common::AlertPush *> m_pushes; // by all a receiver is: a changed one is another
    bool m_notifications;
    std::shared_ptr<Common::ShownNotifications> m_shown; // none: no notifications
    std::map<QString, Common::DesktopNotifier *> m_notifiers; // by rule, while it fires
};

} // namespace Gateway
