#pragma once
#include <QImage>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QList>
#include <QPair>
#include <memory>
#include <optional>

class QDBusPendingCallWatcher;

namespace Notify {

class ShownNotifications;

// The desktop's own notifications: the freedesktop notification service on
// the session bus, which every Linux desktop shows (GNOME, KDE, Xfce, dunst
// and mako), on X11 and Wayland alike. One notification stands for an alert
// while it holds: shown at its onset, replaced by its id at each later
// refresh, closed when nothing holds any more. Every call is asynchronous
// with a short deadline: without a service on the bus nothing happens and
// nothing waits; but one: when the notifier goes (its alert's rule removed,
// its program ending), the notification shown goes too, waited for up to
// that deadline, so that no notification with old prices outlives the
// program. The window's and the quote service's alike.
class DesktopNotifier : public QObject {
    Q_OBJECT
public:
    // `action`: the words of its default action (clicking it); none: no action.
    // `record`: where the notification shown is written down while it is
    // shown (for the next start, should the program die); none: nowhere.
    DesktopNotifier(const QImage &icon, const QString &action, QObject *parent = nullptr,
                    std::shared_ptr<ShownNotifications> record = nullptr);
    ~DesktopNotifier() override;

    // Shows `summary` and `body` critical, with the default action if there
    // is one: a new notification, or the one shown replaced.
    void show(const QString &summary, const QString &body);
    // Closes the one shown, if any.
    void close();
    // Actions besides the default one (each a key and its words), offered
    // where the service lists "actions" among its capabilities; where it does
    // not, `elsewhere` (where else to answer) ends the body instead. Set
    // before the first show(), which then waits for the capabilities.
    void setActions(const QList<QPair<QString, QString>> &actions, const QString &elsewhere);

    // The id the service gave the notification shown; 0 when none is.
    uint shownId() const { return m_id; }

signals:
    // The user invoked the notification's default action (clicked it).
    void activated();
    // The user chose one of the actions set (setActions), by its key.
    void actionChosen(const QString &key);
    // A call came back (answered or failed): for tests.
    void settled();

private slots:
    // The service's signals.
    void onActionInvoked(uint id, const QString &action);
    void onClosed(uint id, uint reason);
    void onActivationToken(uint id, const QString &token);

private:
    void capabilitiesAnswered(QDBusPendingCallWatcher *call);
    void notifyAnswered(QDBusPendingCallWatcher *call);

    QImage m_icon;
    QString m_action;
    std::shared_ptr<ShownNotifications> m_record;
    QDBusPendingCallWatcher *m_notifyCall = nullptr; // the Notify under way, if any
    bool m_bodyMarkup = false; // the service reads the body as markup
    QList<QPair<QString, QString>> m_actions;
    QString m_elsewhere;
    bool m_capabilitiesKnown = false;
    bool m_offersActions = false;
    std::optional<QPair<QString, QString>> m_waiting; // a show() before the capabilities came
    uint m_id = 0;
    bool m_closeWhenAnswered = false;
};

} // namespace Notify
