#include "alerts/soundplayer.h"
#include "alerts/soundprobe.h"
#include "common/errors.h"

#include <QAudioOutput>
#include <QFile>
#include <QFileInfo>
#include <QMediaPlayer>
#include <QUrl>

QString soundFileError(const QString &fileName, const QString &reason)
{
    return QStringLiteral("无法打开声音文件“%1”：%2")
        .arg(fileName, reason.isEmpty() ? QStringLiteral("文件不存在或无法读取") : reason);
}

MediaSoundPlayer::MediaSoundPlayer(QObject *parent) : SoundPlayer(parent) { }

MediaSoundPlayer::~MediaSoundPlayer()
{
    if (m_player)
        m_player->stop();
}

void MediaSoundPlayer::ensurePlayer()
{
    if (m_player)
        return;
    m_player = new QMediaPlayer(this);
    m_output = new QAudioOutput(this);
    m_player->setAudioOutput(m_output);
    connect(m_player, &QMediaPlayer::mediaStatusChanged, this, [this](QMediaPlayer::MediaStatus status) {
        if (status == QMediaPlayer::EndOfMedia && m_open) {
            m_atEnd = true;
            endPlay();
        }
    });
    // A sound that fails after it opened is silent and reports nothing; its play still ends.
    connect(m_player, &QMediaPlayer::errorOccurred, this, [this](QMediaPlayer::Error error) {
        if (error != QMediaPlayer::NoError && m_open)
            endPlay();
    });
}

void MediaSoundPlayer::endPlay()
{
    if (!m_notifyPending)
        return;
    m_notifyPending = false;
    QMetaObject::invokeMethod(
        this, [this] { emit notify(); }, Qt::QueuedConnection);
}

void MediaSoundPlayer::open()
{
    close();
    const QFileInfo info(m_fileName);
    QFile file(m_fileName);
    if (m_fileName.isEmpty() || !info.isFile() || !file.open(QIODevice::ReadOnly))
        throw AppError(soundFileError(m_fileName));
    file.close();
    // A file the platform cannot play fails here, while the alert is raised, not later.
    if (const std::optional<QString> reason = unplayableReason(info.absoluteFilePath()))
        throw AppError(soundFileError(m_fileName, *reason));
    ensurePlayer();
    m_player->setSource(QUrl::fromLocalFile(info.absoluteFilePath()));
    m_open = true;
    m_atEnd = false;
}

void MediaSoundPlayer::play()
{
    if (!m_open)
        return;
    if (m_atEnd)
        rewind();
    m_notifyPending = true;
    m_player->play();
}

void MediaSoundPlayer::rewind()
{
    if (!m_open)
        return;
    m_atEnd = false;
    m_player->setPosition(0);
}

void MediaSoundPlayer::close()
{
    if (!m_open)
        return;
    m_open = false;
    m_atEnd = false;
    m_player->stop();
    m_player->setSource(QUrl());
    endPlay();
}

PlayerMode MediaSoundPlayer::mode() const
{
    if (!m_open)
        return PlayerMode::NotReady;
    if (m_atEnd)
        return PlayerMode::Open;
    switch (m_player->playbackState()) {
    case QMediaPlayer::PlayingState: return PlayerMode::Playing;
    case QMediaPlayer::PausedState: return PlayerMode::Paused;
    case QMediaPlayer::StoppedState: break;
    }
    return PlayerMode::Stopped;
}

qint64 MediaSoundPlayer::position() const
{
    if (!m_open)
        return 0;
    return m_atEnd ? length() : m_player->position();
}

qint64 MediaSoundPlayer::length() const
{
    return m_open ? m_player->duration() : 0;
}
