#pragma once
#include "push/alertpush.h"
#include "gateway/watch/rulebook.h"

#include <QObject>
#include <QUrl>
#include <functional>
#include <map>
#include <memory>
#include <vector>

namespace Proxies {
class ProxyRoutes;
} // namespace Proxies
namespace Notify {
class DesktopNotifier;
class ShownNotifications;
} // namespace Notify

namespace Gateway {

class AlertStore;

// Where the rules' alerts go: one push at the onset, at each reminder asked
// for, and at the end, to the receivers the rule book names (the rule's own,
// else the rules file's), else the service's (--alert-url, TIKVORA_ALERT_URL:
// an address, or a receiver's name), each in its service's form; none when
// there is none. The names become senders here, one a receiver.
// Addresses, tokens and secrets are never shown: receivers are said by their
// names. And a desktop notification while a rule fires, as the window shows
// its own. The demo's alerts, of simulated prices, are pushed only when asked,
// and say so wherever they go.
class AlertDelivery : public QObject {
    Q_OBJECT
public:
    struct Settings {
        QString alertUrl; // the service's own receiver, for the rules that name none
        // A firing rule is also a desktop notification, from its onset to its end, where there is a session bus.
        bool notifications = true;
        bool simulated = false; // the demo's prices: "模拟行情" in every title and text
        bool push = true; // false: the alerts reach no receiver (the demo's, unless asked)
        // Where the desktop notifications shown are written down, for the next
        // start to withdraw should the service die; empty: nowhere.
        QString shownNotifications;
        // The service's address from elsewhere (--outside-url), where a receiver without buttons is told to
        // answer and a webhook's acknowledgeUrl and snoozeUrl are; empty: the page's own.
        QUrl outside = QUrl();
    };
    explicit AlertDelivery(const Settings &settings, QObject *parent = nullptr);

    // Where each onset's and end's message to each receiver is kept, in the
    // commit of the rule's state, until its push settles (the rule book's, which lives as long).
    void keep(AlertStore *store) { m_store = store; }
    // At the first good read of the rules file: the messages a killed service
    // had not delivered go, once, in their order, before any new one, titled
    // "（补发）"; those to a receiver the file no longer has are dropped.
    void sendKept();
    // The page a push opens when clicked (the service's own), once it listens.
    void setPage(const QUrl &page) { m_page = page; }
    // The service's proxy routes, which every push goes by (they outlive this); none: direct.
    void setProxyRoutes(Proxies::ProxyRoutes *routes);
    Proxies::ProxyRoutes *proxyRoutes() const { return m_proxyRoutes; }
    void deliver(const AlertNotice &notice);
    // The receivers a notice goes to: those it names, else the service's own; none when pushes are withheld.
    std::vector<Push::Receiver> receiversOf(const AlertNotice &notice) const;
    // A rule still firing after a restart (RuleBook::resumedFiring): on the
    // desktop again, not pushed again.
    void resume(const AlertNotice &notice) { notify(notice); }
    // The rule's desktop notification goes (acknowledged, snoozed): nothing is pushed.
    void withdraw(const QString &rule);
    // A test message through `receiver` (asked for by name: sent in the demo too).
    void test(const Push::Receiver &receiver);
    // The rules file now has these receivers, and its pushes these addresses:
    // the names of the notices from now on are these receivers'; the push to
    // one it no longer has (dropped, or changed) goes, with what waits to be
    // sent there (said once) and with its address and secret.
    void takeReceivers(const Push::Receivers &receivers, const QStringList &addresses);
    // Where what is dropped is said (standard error, after the program's name).
    std::function<void(const QString &)> warn;
    // Whether the alerts reach no receiver (the demo's, unless asked).
    bool withheld() const { return !m_settings.push; }
    bool simulated() const { return m_settings.simulated; }

    // How the pushes fared, a line each receiver used so far: its name
    // (empty for the addresses given alone), its kind and its last result
    // (of the newest of that name, when it was changed).
    struct Report {
        QString name;
        Push::ReceiverKind kind;
        std::optional<Push::AlertPush::Result> last;
    };
    std::vector<Report> report() const;

    // The push's title of a notice, and its text.
    static QString title(const AlertNotice &notice, bool simulated);
    static QString text(const AlertNotice &notice, bool simulated);
    // What a test sends (the command's test alike); from the demo, it says so.
    static Push::PushMessage testMessage(const QString &receiverName, const QUrl &page, bool demo);

signals:
    // A push was delivered or given up: the report reads differently.
    void settled();
    // The rule's desktop notification was answered: "acknowledge" or "snooze" (for an hour).
    void desktopAnswered(const QString &rule, const QString &answer);

private:
    Push::AlertPush *pushTo(const Push::Receiver &receiver);
    // A receiver of the rules file by its name, else an address.
    Push::Receiver receiverOf(const QString &push) const;
    void notify(const AlertNotice &notice);
    // Sent, and kept in the store until it settles.
    void sendKeeping(Push::AlertPush *push, const QString &receiver, const Push::PushMessage &message);
    void forgetKept(Push::AlertPush *push);

    Settings m_settings;
    Push::Receivers m_receivers; // the rules file's, by name
    QUrl m_page;
    Proxies::ProxyRoutes *m_proxyRoutes = nullptr;
    std::map<QString, Push::AlertPush *> m_pushes; // by all a receiver is: a changed one is another
    QStringList m_addresses; // the rules file's pushes given as addresses
    AlertStore *m_store = nullptr;
    bool m_keptSent = false;
    std::map<Push::AlertPush *, std::map<quint64, qint64>> m_kept; // a push's messages waiting: their rows
    std::shared_ptr<Notify::ShownNotifications> m_shown; // none: no notifications
    std::map<QString, Notify::DesktopNotifier *> m_notifiers; // by rule, while it fires
};

} // namespace Gateway
