#pragma once
#include <QString>
#include <QtPlugin>
#include <functional>
#include <memory>
#include <optional>

namespace Alerts {

// The sound stack, Qt Multimedia and GStreamer, which the window loads only
// when a sound is first chosen or played: they are most of what the window
// would cost at start beyond a bare one. It lives in a module of its own
// (tikvora-sound), and gives what the program's sound player asks of it
// through these two interfaces.

// The modes a sound reports, in the numbering the program has always used.
enum class PlayerMode {
    NotReady = 0,
    Stopped = 1,
    Playing = 2,
    Recording = 3,
    Seeking = 4,
    Paused = 5,
    Open = 6
};

// One sound, played by the stack.
class StackPlayer {
public:
    virtual ~StackPlayer() = default;
    // Opens a file the stack can play (see SoundStack::unplayableReason).
    virtual void open(const QString &absolutePath) = 0;
    virtual void play() = 0;
    virtual void rewind() = 0;
    virtual void close() = 0;
    virtual bool isOpen() const = 0;
    virtual PlayerMode mode() const = 0;
    virtual qint64 position() const = 0;
    virtual qint64 length() const = 0;
};

class SoundStack {
public:
    virtual ~SoundStack() = default;
    // Why the file cannot be played, in the platform's words where it has
    // them; nothing when it holds playable sound. Decided at once.
    virtual std::optional<QString> unplayableReason(const QString &absolutePath) = 0;
    // A player whose plays each end with one call of `playEnded`, through the
    // event loop: run to the end, superseded, closed or failed.
    virtual std::unique_ptr<StackPlayer> createPlayer(std::function<void()> playEnded) = 0;
};

} // namespace Alerts

#define SoundStack_iid "io.tikvora.SoundStack/1"
Q_DECLARE_INTERFACE(Alerts::SoundStack, SoundStack_iid)

namespace Alerts {

// The sound stack, loaded the first time it is asked for from beside the
// program (its build folder) or where the package puts it; nullptr, and
// why, when it cannot be loaded.
SoundStack *soundStack(QString *why = nullptr);
// Whether it has been loaded (start-up must not).
bool soundStackLoaded();

} // namespace Alerts
