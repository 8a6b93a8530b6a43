#pragma once
#include <QByteArray>
#include <QString>
#include <functional>

struct sqlite3;

namespace Gateway {

// One of the service's SQLite stores (its history, its alerts), as it is opened.
struct StoreFile {
    QString path;
    int applicationId = 0; // PRAGMA application_id: the file is this store's
    // Run on a file of this store's (a new one included) at each opening:
    // per-connection pragmas and CREATE … IF NOT EXISTS. The WAL journal and the
    // application id are the opener's.
    QByteArray setup;
    QString kind; // what the file should be, as said: "a history of tikvora-quoted"
    QString without; // what goes when it cannot be kept: "no history is kept"
};

// Opens `file`: a new file or one of its store's is checked, set up and
// returned; another program's or a damaged one is moved aside under a dated
// name (its -wal and -shm removed) and a new one begun, which `say` hears.
// Nothing when it can be neither opened nor written, and `say` hears why.
sqlite3 *openStoreFile(const StoreFile &file, const std::function<void(const QString &)> &say);

} // namespace Gateway
