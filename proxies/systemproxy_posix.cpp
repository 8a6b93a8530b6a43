#include "proxies/systemproxy.h"

namespace Proxies {

// The desktops' settings reach Linux programs through the environment: nothing more to follow.
std::optional<ProxyAddress> systemProxyFor(const QUrl &)
{
    return std::nullopt;
}

} // namespace Proxies
