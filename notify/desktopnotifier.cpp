#include "notify/desktopnotifier.h"
#include "notify/shownnotifications.h"

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QGuiApplication>
#include <QIcon>
#include <algorithm>
#include <utility>

namespace Notify {

namespace {
const QString Service = QStringLiteral("org.freedesktop.Notifications");
const QString Path = QStringLiteral("/org/freedesktop/Notifications");
const QString Interface = QStringLiteral("org.freedesktop.Notifications");
// How long a call may take: a service that hangs must not hold anything.
constexpr int CallTimeoutMs = 2000;
constexpr uchar CriticalUrgency = 2;

// The "image-data" hint a notification carries its picture in: raw RGBA rows.
struct ImageData {
    QImage image;
};

QDBusArgument &operator<<(QDBusArgument &argument, const ImageData &data)
{
    const QImage rgba = data.image.convertToFormat(QImage::Format_RGBA8888);
    argument.beginStructure();
    argument << rgba.width() << rgba.height() << int(rgba.bytesPerLine()) << true << 8 << 4
             << QByteArray(reinterpret_cast<const char *>(rgba.constBits()), rgba.sizeInBytes());
    argument.endStructure();
    return argument;
}
const QDBusArgument &operator>>(const QDBusArgument &argument, ImageData &)
{
    return argument; // only ever sent
}

QDBusMessage call(const QString &method)
{
    return QDBusMessage::createMethodCall(Service, Path, Interface, method);
}
} // namespace
} // namespace Notify

Q_DECLARE_METATYPE(Notify::ImageData)

namespace Notify {

DesktopNotifier::DesktopNotifier(const QImage &icon, const QString &action, QObject *parent,
                                 std::shared_ptr<ShownNotifications> record)
    : QObject(parent), m_icon(icon), m_action(action), m_record(std::move(record))
{
    qDBusRegisterMetaType<ImageData>();
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected())
        return;
    bus.connect(Service, Path, Interface, QStringLiteral("ActionInvoked"), this, SLOT(onActionInvoked(uint, QString)));
    bus.connect(Service, Path, Interface, QStringLiteral("NotificationClosed"), this, SLOT(onClosed(uint, uint)));
    bus.connect(Service, Path, Interface, QStringLiteral("ActivationToken"), this,
                SLOT(onActivationToken(uint, QString)));
    auto *watcher
        = new QDBusPendingCallWatcher(bus.asyncCall(call(QStringLiteral("GetCapabilities")), CallTimeoutMs), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, &DesktopNotifier::capabilitiesAnswered);
}

void DesktopNotifier::capabilitiesAnswered(QDBusPendingCallWatcher *watcher)
{
    watcher->deleteLater();
    const QDBusPendingReply<QStringList> reply = *watcher;
    m_bodyMarkup = !reply.isError() && reply.value().contains(QStringLiteral("body-markup"));
    m_offersActions = !reply.isError() && reply.value().contains(QStringLiteral("actions"));
    m_capabilitiesKnown = true;
    if (const auto waiting = std::exchange(m_waiting, std::nullopt))
        show(waiting->first, waiting->second);
}

void DesktopNotifier::setActions(const QList<QPair<QString, QString>> &actions, const QString &elsewhere)
{
    m_actions = actions;
    m_elsewhere = elsewhere;
}

void DesktopNotifier::show(const QString &summary, const QString &body)
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected() || m_notifyCall)
        return;
    // Its actions, or where else to answer, are known once the service has said what it offers.
    if (!m_actions.isEmpty() && !m_capabilitiesKnown) {
        m_waiting = qMakePair(summary, body);
        return;
    }
    m_closeWhenAnswered = false;
    QVariantMap hints;
    hints.insert(QStringLiteral("urgency"), QVariant::fromValue(CriticalUrgency));
    hints.insert(QStringLiteral("desktop-entry"), QStringLiteral("tikvora"));
    if (!m_icon.isNull())
        hints.insert(QStringLiteral("image-data"), QVariant::fromValue(ImageData {m_icon}));
    // Market names come from the network: where the service reads markup,
    // they are escaped so that they show as sent and do nothing else.
    const QString withAnswers
        = !m_actions.isEmpty() && !m_offersActions && !m_elsewhere.isEmpty() ? body + u'\n' + m_elsewhere : body;
    const QString shownBody = m_bodyMarkup ? withAnswers.toHtmlEscaped() : withAnswers;
    QDBusMessage notify = call(QStringLiteral("Notify"));
    // The icon by name where the package installed it; the image travels with the call anyway.
    // (A program without a GUI, the quote service, names it where the package put it.)
    const bool gui = qobject_cast<QGuiApplication *>(QCoreApplication::instance()) != nullptr;
    const QString iconName
        = !gui || QIcon::hasThemeIcon(QStringLiteral("tikvora")) ? QStringLiteral("tikvora") : QString();
    QStringList actions = m_action.isEmpty() ? QStringList() : QStringList {QStringLiteral("default"), m_action};
    if (m_offersActions)
        for (const auto &[key, words] : m_actions)
            actions << key << words;
    notify << QStringLiteral("Tikvora") << m_id << iconName << summary << shownBody << actions << hints << int(0);
    m_notifyCall = new QDBusPendingCallWatcher(bus.asyncCall(notify, CallTimeoutMs), this);
    connect(m_notifyCall, &QDBusPendingCallWatcher::finished, this, &DesktopNotifier::notifyAnswered);
}

void DesktopNotifier::notifyAnswered(QDBusPendingCallWatcher *watcher)
{
    watcher->deleteLater();
    m_notifyCall = nullptr;
    const QDBusPendingReply<uint> reply = *watcher;
    const uint shown = reply.isError() ? 0 : reply.value();
    if (m_record && shown != m_id) {
        m_record->remove(m_id);
        m_record->add(reply.reply().service(), shown);
    }
    m_id = shown;
    if (m_closeWhenAnswered)
        close();
    emit settled();
}

DesktopNotifier::~DesktopNotifier()
{
    if (m_notifyCall) {
        // Its id first: the service may be showing it already.
        m_notifyCall->disconnect(this);
        m_notifyCall->waitForFinished();
        const QDBusPendingReply<uint> reply = *m_notifyCall;
        if (!reply.isError() && reply.value() != m_id) {
            if (m_record)
                m_record->add(reply.reply().service(), reply.value());
            m_id = reply.value();
        }
    }
    if (m_id == 0)
        return;
    QDBusMessage closing = call(QStringLiteral("CloseNotification"));
    closing << m_id;
    const QDBusMessage answer = QDBusConnection::sessionBus().call(closing, QDBus::Block, CallTimeoutMs);
    // Not withdrawn (the service did not answer): the next start tries again.
    if (m_record && answer.type() == QDBusMessage::ReplyMessage)
        m_record->remove(m_id);
}

void DesktopNotifier::close()
{
    if (m_notifyCall) {
        m_closeWhenAnswered = true;
        return;
    }
    if (m_id == 0)
        return;
    QDBusMessage closing = call(QStringLiteral("CloseNotification"));
    closing << m_id;
    if (m_record)
        m_record->remove(m_id);
    m_id = 0;
    auto *watcher = new QDBusPendingCallWatcher(QDBusConnection::sessionBus().asyncCall(closing, CallTimeoutMs), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this, watcher] {
        watcher->deleteLater();
        emit settled();
    });
}

void DesktopNotifier::onActionInvoked(uint id, const QString &action)
{
    if (id == 0 || id != m_id)
        return;
    if (action == QLatin1String("default"))
        emit activated();
    else if (std::any_of(m_actions.begin(), m_actions.end(), [&](const auto &a) { return a.first == action; }))
        emit actionChosen(action);
}

void DesktopNotifier::onClosed(uint id, uint)
{
    // Dismissed by the user or expired: the next refresh while the alert
    // holds shows a new one.
    if (id != 0 && id == m_id) {
        if (m_record)
            m_record->remove(id);
        m_id = 0;
    }
}

void DesktopNotifier::onActivationToken(uint id, const QString &token)
{
    // On Wayland a window may come to the front only with a token of the
    // user's action; the toolkit takes it from here when it is raised.
    if (id != 0 && id == m_id && !token.isEmpty())
        qputenv("XDG_ACTIVATION_TOKEN", token.toUtf8());
}

} // namespace Notify
