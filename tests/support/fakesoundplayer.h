#pragma once
#include "alerts/soundplayer.h"
#include "common/errors.h"

#include <QStringList>

// A player that records what the window asks of it; tests set its mode and
// position, and which files fail to open.
class FakeSoundPlayer : public SoundPlayer {
    Q_OBJECT
public:
    QStringList calls;
    QStringList unopenable;
    PlayerMode currentMode = PlayerMode::NotReady;
    qint64 pos = 0;
    qint64 len = 1000;
    bool open_ = false;
    QString file;

    void setFileName(const QString &fileName) override
    {
        file = fileName;
        calls << QStringLiteral("setFileName ") + fileName;
    }
    QString fileName() const override { return file; }
    void open() override
    {
        close();
        calls << QStringLiteral("open");
        if (unopenable.contains(file))
            throw AppError(soundFileError(file));
        open_ = true;
        currentMode = PlayerMode::Stopped;
        pos = 0;
    }
    void play() override
    {
        calls << QStringLiteral("play");
        currentMode = PlayerMode::Playing;
    }
    void rewind() override
    {
        calls << QStringLiteral("rewind");
        pos = 0;
    }
    void close() override
    {
        if (!open_)
            return;
        calls << QStringLiteral("close");
        open_ = false;
        currentMode = PlayerMode::NotReady;
    }
    bool isOpen() const override { return open_; }
    PlayerMode mode() const override { return currentMode; }
    qint64 position() const override { return pos; }
    qint64 length() const override { return len; }

    // The sound ran to its end and the player says so.
    void runToEnd(PlayerMode reported = PlayerMode::Open)
    {
        currentMode = reported;
        pos = len;
        emit notify();
    }
};
