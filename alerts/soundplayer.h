#pragma once
#include "alerts/soundstack/soundstack.h"

#include <QObject>
#include <QString>
#include <memory>

namespace Alerts {

// A player that holds at most one open sound. open() throws Common::AppError when the
// file cannot be opened or holds nothing the platform can play. Each play() asks for one notify(), delivered through
// the event loop when that play ends: run to its end, superseded, closed or
// failed. A sound that ran to its end reports PlayerMode::Open with its
// position equal to its length.
class SoundPlayer : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    virtual void setFileName(const QString &fileName) = 0;
    virtual QString fileName() const = 0;
    // Readies what playing takes (a sound was chosen): the first alert's
    // sound then starts at once.
    virtual void prepare() { }
    virtual void open() = 0;
    virtual void play() = 0;
    virtual void rewind() = 0;
    virtual void close() = 0;
    virtual bool isOpen() const = 0;
    virtual PlayerMode mode() const = 0;
    virtual qint64 position() const = 0;
    virtual qint64 length() const = 0;

signals:
    void notify();
};

// The error text for a sound file that cannot be opened; without a reason,
// it is missing or cannot be read.
QString soundFileError(const QString &fileName, const QString &reason = QString());

class StackPlayer;

// The player over the sound stack (Qt Multimedia and GStreamer, a module of
// their own): the stack is loaded when a sound is first prepared or opened,
// and its media player made on the first open of a playable file, so that a
// program that never plays a sound never starts the media backend.
class MediaSoundPlayer : public SoundPlayer {
    Q_OBJECT
public:
    explicit MediaSoundPlayer(QObject *parent = nullptr);
    ~MediaSoundPlayer() override;

    void setFileName(const QString &fileName) override { m_fileName = fileName; }
    QString fileName() const override { return m_fileName; }
    void prepare() override;
    void open() override;
    void play() override;
    void rewind() override;
    void close() override;
    bool isOpen() const override;
    PlayerMode mode() const override;
    qint64 position() const override;
    qint64 length() const override;

    bool backendCreated() const { return m_player != nullptr; }

private:
    void makePlayer();

    QString m_fileName;
    std::unique_ptr<StackPlayer> m_player;
};

} // namespace Alerts
