#pragma once
#include "proxies/proxies.h"
#include "gateway/feeds/exchangefeed.h"
#include "gateway/history/historystore.h"
#include "gateway/market/ratekeeper.h"
#include "gateway/service/options.h"
#include "gateway/sources/demosource.h"
#include "gateway/sources/livesource.h"

#include <QProcessEnvironment>
#include <QUrl>
#include <memory>
#include <variant>

namespace Gateway {

// The page's address as the service listening on `port` serves it.
QUrl pageAddress(const Options &options, quint16 port);

// What each part of the service takes from the options: the live source (an
// exchange's feed, the rate keeper), the demo's, and the history's file
// (the demo's apart from the live one's).
LiveSource::Settings liveSourceSettings(const Options &options);
DemoSource::Settings demoSourceSettings(const Options &options);
ExchangeFeed::Settings exchangeFeedSettings(const Options &options, const Exchange &exchange);
RateKeeper::Settings rateKeeperSettings(const Options &options);
HistoryStore::Settings historyStoreSettings(const Options &options);
// Which proxy each outgoing connection goes through, from the options and the environment; why not.
std::variant<std::unique_ptr<Proxies::ProxyRoutes>, QString> proxyRoutes(const Options &options,
                                                                         const QProcessEnvironment &environment);

} // namespace Gateway
