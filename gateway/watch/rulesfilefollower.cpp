#include "gateway/watch/rulesfilefollower.h"

#include <QFileInfo>
#include <QFileSystemWatcher>
#include <QTimer>

namespace Gateway {

namespace {
constexpr int SettleMs = 200; // an editor writes a file in a few steps
} // namespace

RulesFileFollower::RulesFileFollower(const QString &path, QObject *parent)
    : QObject(parent), m_path(path), m_files(new QFileSystemWatcher(this)), m_settle(new QTimer(this))
{
    m_settle->setSingleShot(true);
    m_settle->setInterval(SettleMs);
    connect(m_settle, &QTimer::timeout, this, [this] { readNow(); });
    connect(m_files, &QFileSystemWatcher::fileChanged, m_settle, qOverload<>(&QTimer::start));
    connect(m_files, &QFileSystemWatcher::directoryChanged, m_settle, qOverload<>(&QTimer::start));
}

void RulesFileFollower::watch()
{
    // The folder too: an editor that saves by renaming replaces the file the watch was on.
    const QString folder = QFileInfo(m_path).absolutePath();
    if (!m_files->directories().contains(folder) && QFileInfo(folder).isDir())
        m_files->addPath(folder);
    if (!m_files->files().contains(m_path) && QFileInfo::exists(m_path))
        m_files->addPath(m_path);
}

void RulesFileFollower::readNow(bool always)
{
    watch();
    emit read(readRulesFileText(m_path), always);
}

} // namespace Gateway
