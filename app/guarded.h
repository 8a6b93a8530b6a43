#pragma once
#include <functional>

namespace App {
// Runs one handler. An error escaping it ends the handler and is shown in the
// error box; nothing ever reaches the event loop. Returns false when it failed.
bool runGuarded(const std::function<void()> &handler);

} // namespace App
