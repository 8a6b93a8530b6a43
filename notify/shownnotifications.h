#pragma once
#include <QString>
#include <vector>

namespace Notify {

// The desktop notifications a program has on the screen, written down in a
// file of its state folder as they come and go, so that those a run left
// behind when it died (killed, crashed, the power gone) are withdrawn at the
// next start instead of being joined by new ones. Each is known by the
// session bus and the notification service that showed it as well as by its
// id: once the service or the session has started again, the same id may be
// another program's notification, and that is left alone.
class ShownNotifications {
public:
    // Closes what `path` names of this session's notification service, and
    // keeps the program's own there from now on.
    explicit ShownNotifications(const QString &path);

    // `service`: the bus name of the notification service that showed it (the answer's sender).
    void add(const QString &service, uint id);
    void remove(uint id);

private:
    void write() const;

    struct Entry {
        QString service;
        uint id;
    };
    QString m_path;
    QString m_bus; // the session bus's own id; empty: not known, nothing is kept
    std::vector<Entry> m_entries;
};

} // namespace Notify
