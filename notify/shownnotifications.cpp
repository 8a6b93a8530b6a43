/*
 * Mirrors a list of notifications in a small text file. The constructor needs the bus's id before
 * anything else, then reads the lines left there, sends a close for each that matches this bus and
 * the service now running, and rewrites the file. From then on add and remove change the list in
 * memory and write it out whole.
 */
#include "notify/shownnotifications.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusReply>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <algorithm>

namespace Notify {

namespace {
// The bus itself answers these at once; the deadline is for a bus gone bad.
constexpr int BusTimeoutMs = 2000;

QString askBus(const QString &method, const QVariantList &arguments = {})
{
    QDBusMessage message = QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.DBus"),
                                                          QStringLiteral("/org/freedesktop/DBus"),
                                                          QStringLiteral("org.freedesktop.DBus"), method);
    message.setArguments(arguments);
    const QDBusReply<QString> reply = QDBusConnection::sessionBus().call(message, QDBus::Block, BusTimeoutMs);
    // An error, a timeout and an empty answer all come back as an empty string, which the
    // constructor takes as not known.
    return reply.isValid() ? reply.value() : QString();
}
} // namespace

ShownNotifications::ShownNotifications(const QString &path) : m_path(path)
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (m_path.isEmpty() || !bus.isConnected())
        return;
    // Asked only with a path and a bus, so an empty m_bus also covers those two cases for write().
    m_bus = askBus(QStringLiteral("GetId"));
    if (m_bus.isEmpty())
        return;
    QFile file(m_path);
    if (!file.open(QIODevice::ReadOnly))
        return;
    // A line each: the bus's id, the notification service's bus name, the notification's id.
    const QList<QByteArray> lines = file.readAll().split('\n');
    file.close();
    const QString notifications = QStringLiteral("org.freedesktop.Notifications");
    // The unique name behind the well-known one, such as :1.42. A service started again gets
    // another, so its former lines no longer match.
    const QString owner = askBus(QStringLiteral("GetNameOwner"), {notifications});
    for (const QByteArray &line : lines) {
        // "abc :1.42 7" gives three fields and id 7; the empty piece after the last newline gives
        // one field and is skipped.
        const QList<QByteArray> fields = line.split(' ');
        bool isNumber = false;
        const uint id = fields.value(2).toUInt(&isNumber);
        if (fields.size() != 3 || !isNumber || id == 0 || QString::fromUtf8(fields[0]) != m_bus || owner.isEmpty()
            || QString::fromUtf8(fields[1]) != owner)
            continue;
        QDBusMessage closing
            = QDBusMessage::createMethodCall(notifications, QStringLiteral("/org/freedesktop/Notifications"),
                                             notifications, QStringLiteral("CloseNotification"));
        closing << id;
        bus.send(closing); // before any Notify of this run, on the same connection
    }
    // m_entries is still empty here, so this empties the file, skipped lines included.
    write();
}

void ShownNotifications::add(const QString &service, uint id)
{
    if (id == 0 || service.isEmpty())
        return;
    // Keeps one entry per id, since remove() is given no service to tell two apart.
    remove(id);
    m_entries.push_back({service, id});
    write();
}

void ShownNotifications::remove(uint id)
{
    const auto gone = std::remove_if(m_entries.begin(), m_entries.end(), [id](const Entry &e) { return e.id == id; });
    if (gone == m_entries.end())
        return;
    m_entries.erase(gone, m_entries.end());
    write();
}

void ShownNotifications::write() const
{
    if (m_bus.isEmpty())
        return;
    // Kept as well as it can be: without it a notification is still shown and closed.
    QDir().mkpath(QFileInfo(m_path).absolutePath());
    // commit() puts the finished file in place of the old one, so a run that dies midway leaves
    // the former list whole.
    QSaveFile file(m_path);
    if (!file.open(QIODevice::WriteOnly))
        return;
    for (const Entry &e : m_entries)
        file.write(QStringLiteral("%1 %2 %3\n").arg(m_bus, e.service).arg(e.id).toUtf8());
    file.commit();
}

} // namespace Notify
