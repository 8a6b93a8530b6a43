#pragma once
#include <QString>
#include <optional>

namespace Alerts {

// Whether the platform can play a sound file, decided at once: the file is
// examined (not played) with GStreamer's discoverer, synchronously and
// bounded in time, without running the program's event loop. Returns the
// reason a file cannot be played, or nothing when it holds playable sound.
std::optional<QString> unplayableReason(const QString &fileName, int timeoutMs = 3000);

} // namespace Alerts
