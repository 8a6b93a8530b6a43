#pragma once
#include "alerts/soundplayer.h"
#include "common/errors.h"

#include <QStringList>

// A player that records what the window asks of it; tests set its mode and
// position, and which files fail to open.
class FakeSoundPlayer : public Alerts::SoundPlayer {
    Q_OBJECT
public:
    QStringList calls;
    QStringList unopenable;
    Alerts::PlayerMode currentMode = Alerts::PlayerMode::NotReady;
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
            throw Common::AppError(Alerts::soundFileError(file));
        open_ = true;
        currentMode = Alerts::PlayerMode::Stopped;
        pos = 0;
    }
    void play() override
    {
        calls << QStringLiteral("play");
        currentMode = Alerts::PlayerMode::Playing;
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
        currentMode = Alerts::PlayerMode::NotReady;
    }
    bool isOpen() const override { return open_; }
    Alerts::PlayerMode mode() const override { return currentMode; }
    qint64 position() const override { return pos; }
    qint64 length() const override { return len; }

    // The sound ran to its end and the player says so.
    void runToEnd(Alerts::PlayerMode reported = Alerts::PlayerMode::Open)
    {
        currentMode = reported;
        pos = len;
        emit notify();
    }
};
