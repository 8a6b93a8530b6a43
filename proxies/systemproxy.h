#pragma once
#include "proxies/proxies.h"

#include <QUrl>
#include <optional>

namespace Proxies {

// The proxy the system's own setting names for `url`, followed when the user
// set none of this program's (no --proxy, no configuration, no variable of
// the environment): Windows' Internet settings, a PAC script included; on
// Linux nothing (its programs follow the environment, read already). One
// implementation per system (systemproxy_posix.cpp, systemproxy_windows.cpp).
std::optional<ProxyAddress> systemProxyFor(const QUrl &url);

} // namespace Proxies
