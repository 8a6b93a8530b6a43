#pragma once
#include <QString>
#include <QUrl>

namespace Proxies {
class ProxyRoutes;
} // namespace Proxies

namespace Gateway {

// `tikvora-quoted --test-push NAME`: a test message through the receiver of
// that name of the rules file at `rulesPath` (a click opens `page`), sent
// at once and waited for (a test says how the service answers now: it does
// not wait out a bound; it is signed again only by a service's clock). Whether it was delivered, and what to say:
// the service's own words when it refused ("sign not match"), or why
// nothing was sent. Never its address, token or secret.
struct PushTestResult {
    bool delivered = false;
    QString said;
};
// From the demo (`demo`), the message says so; through `routes`, the service's (none: direct).
PushTestResult testPush(const QString &rulesPath, const QString &receiverName, const QUrl &page,
                        Proxies::ProxyRoutes *routes, bool demo = false);

} // namespace Gateway
