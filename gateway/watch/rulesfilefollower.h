#pragma once
#include "gateway/watch/rulesfile.h"

#include <QObject>
#include <QString>

class QFileSystemWatcher;
class QTimer;

namespace Gateway {

// Follows the rules file on the disk: reads it when asked and within a
// moment of each change, also when an editor replaces it by renaming a new
// file over it (its folder is watched too).
class RulesFileFollower : public QObject {
    Q_OBJECT
public:
    explicit RulesFileFollower(const QString &path, QObject *parent = nullptr);

    const QString &path() const { return m_path; }
    // Reads the file now; `always` is passed on with what was read (SIGHUP).
    void readNow(bool always = false);

signals:
    void read(const Gateway::RulesFileText &text, bool always);

private:
    void watch();

    QString m_path;
    QFileSystemWatcher *m_files;
    QTimer *m_settle; // a change is read once the file has settled
};

} // namespace Gateway
