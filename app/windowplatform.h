#pragma once
#include "app/soundchooser.h"

#include <QSystemTrayIcon>
#include <functional>
#include <optional>

class QWidget;

namespace App {
// What the main window asks of the world outside it, in one place: the file
// chooser, whether there is a notification area. The window starts with the
// real ones; tests put in their own. (The time comes from Common::Clock, the sound
// player, which the window owns, is given with TForm1::setSoundPlayer.)
struct WindowPlatform {
    // Returns the confirmed file, or nothing when the user cancelled.
    std::function<QString(QWidget *parent, SoundChooser &chooser)> chooseSoundFile = App::chooseSoundFile;
    // Minimising hides the window only when a notification area can bring it
    // back. Unset: the desktop is asked at that moment (an area may come, or
    // go, while the program runs).
    std::optional<bool> trayAvailable;
    bool hasTray() const { return trayAvailable.value_or(QSystemTrayIcon::isSystemTrayAvailable()); }
};

} // namespace App
