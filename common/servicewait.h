#pragma once
#include <chrono>

class QTimer;

namespace Common {

// Starts `timer` for a wait an outside service counts (an HTTP Retry-After,
// Telegram's retry_after, DingTalk's bound a minute): it fires when the wait
// is over, never before. Qt's timers are coarse by default and may fire up to
// 5 % early, and the service refuses what comes before its time.
void startServiceWait(QTimer &timer, std::chrono::milliseconds wait);

} // namespace Common
