#include "common/servicewait.h"

#include <QTimer>

namespace Common {

namespace {
// Beyond the wait: the service's clock began counting before its answer reached us, but it may round its
// count of seconds its own way.
constexpr std::chrono::milliseconds Margin {50};
} // namespace

void startServiceWait(QTimer &timer, std::chrono::milliseconds wait)
{
    timer.setTimerType(Qt::PreciseTimer);
    timer.start(wait + Margin);
}

} // namespace Common
