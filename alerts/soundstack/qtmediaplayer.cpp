// The sound stack's module: a player over Qt Multimedia, and GStreamer's
// verdict on whether a file can be played.
#include "alerts/soundstack/soundstack.h"
#include "alerts/soundstack/soundprobe.h"

#include <QAudioOutput>
#include <QMediaPlayer>
#include <QObject>
#include <QUrl>

namespace Alerts {

namespace {
class QtMediaPlayer : public QObject, public StackPlayer {
public:
    explicit QtMediaPlayer(std::function<void()> playEnded)
        : m_player(new QMediaPlayer(this)), m_output(new QAudioOutput(this)), m_playEnded(std::move(playEnded))
    {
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
    ~QtMediaPlayer() override { m_player->stop(); }

    void open(const QString &absolutePath) override
    {
        close();
        m_player->setSource(QUrl::fromLocalFile(absolutePath));
        m_open = true;
        m_atEnd = false;
    }
    void play() override
    {
        if (!m_open)
            return;
        if (m_atEnd)
            rewind();
        m_endPending = true;
        m_player->play();
    }
    void rewind() override
    {
        if (!m_open)
            return;
        m_atEnd = false;
        m_player->setPosition(0);
    }
    void close() override
    {
        if (!m_open)
            return;
        m_open = false;
        m_atEnd = false;
        m_player->stop();
        m_player->setSource(QUrl());
        endPlay();
    }
    bool isOpen() const override { return m_open; }
    PlayerMode mode() const override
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
    qint64 position() const override
    {
        if (!m_open)
            return 0;
        return m_atEnd ? length() : m_player->position();
    }
    qint64 length() const override { return m_open ? m_player->duration() : 0; }

private:
    // One call for each play, through the event loop.
    void endPlay()
    {
        if (!m_endPending)
            return;
        m_endPending = false;
        QMetaObject::invokeMethod(
            this, [this] { m_playEnded(); }, Qt::QueuedConnection);
    }

    QMediaPlayer *m_player;
    QAudioOutput *m_output;
    std::function<void()> m_playEnded;
    bool m_open = false;
    bool m_atEnd = false;
    bool m_endPending = false;
};
} // namespace

class QtMultimediaStack : public QObject, public SoundStack {
    Q_OBJECT
    Q_PLUGIN_METADATA(IID SoundStack_iid)
    Q_INTERFACES(Alerts::SoundStack)
public:
    std::optional<QString> unplayableReason(const QString &absolutePath) override
    {
        return Alerts::unplayableReason(absolutePath);
    }
    std::unique_ptr<StackPlayer> createPlayer(std::function<void()> playEnded) override
    {
        return std::make_unique<QtMediaPlayer>(std::move(playEnded));
    }
};

} // namespace Alerts

#include "qtmediaplayer.moc"

namespace Alerts {

} // namespace Alerts
