#include "alerts/soundplayer.h"
#include "alerts/soundstack/soundstack.h"
#include "common/errors.h"

#include <QFile>
#include <QFileInfo>

namespace Alerts {

QString soundFileError(const QString &fileName, const QString &reason)
{
    return QStringLiteral("无法打开声音文件“%1”：%2")
        .arg(fileName, reason.isEmpty() ? QStringLiteral("文件不存在或无法读取") : reason);
}

MediaSoundPlayer::MediaSoundPlayer(QObject *parent) : SoundPlayer(parent) { }

MediaSoundPlayer::~MediaSoundPlayer() = default;

namespace {
SoundStack &loadedStack(const QString &fileName)
{
    QString why;
    SoundStack *stack = soundStack(&why);
    if (!stack)
        throw Common::AppError(soundFileError(fileName, QStringLiteral("声音组件无法加载（%1）").arg(why)));
    return *stack;
}
} // namespace

void MediaSoundPlayer::prepare()
{
    // Loading the stack and making its player start the media backend: done
    // now, when a sound was chosen, not when the first alert wants it.
    if (soundStack())
        makePlayer();
}

void MediaSoundPlayer::makePlayer()
{
    if (!m_player)
        m_player = soundStack()->createPlayer([this] { emit notify(); });
}

void MediaSoundPlayer::open()
{
    close();
    const QFileInfo info(m_fileName);
    QFile file(m_fileName);
    if (m_fileName.isEmpty() || !info.isFile() || !file.open(QIODevice::ReadOnly))
        throw Common::AppError(soundFileError(m_fileName));
    file.close();
    // A file the platform cannot play fails here, while the alert is raised, not later.
    SoundStack &stack = loadedStack(m_fileName);
    if (const std::optional<QString> reason = stack.unplayableReason(info.absoluteFilePath()))
        throw Common::AppError(soundFileError(m_fileName, *reason));
    makePlayer();
    m_player->open(info.absoluteFilePath());
}

void MediaSoundPlayer::play()
{
    if (m_player)
        m_player->play();
}

void MediaSoundPlayer::rewind()
{
    if (m_player)
        m_player->rewind();
}

void MediaSoundPlayer::close()
{
    if (m_player)
        m_player->close();
}

bool MediaSoundPlayer::isOpen() const
{
    return m_player && m_player->isOpen();
}

PlayerMode MediaSoundPlayer::mode() const
{
    return m_player ? m_player->mode() : PlayerMode::NotReady;
}

qint64 MediaSoundPlayer::position() const
{
    return m_player ? m_player->position() : 0;
}

qint64 MediaSoundPlayer::length() const
{
    return m_player ? m_player->length() : 0;
}

} // namespace Alerts
