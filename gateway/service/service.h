#pragma once
#include "gateway/front/frontlimits.h"
#include "gateway/front/ownerkey.h"
#include "gateway/front/routetable.h"
#include "gateway/front/servedviews.h"
#include "gateway/history/markethistory.h"
#include "gateway/service/options.h"
#include "gateway/watch/conditions.h"

#include <QMutex>
#include <memory>
#include <optional>

namespace Proxies {
class ProxyRoutes;
} // namespace Proxies

namespace Gateway {

class AlertAnswering;
class AlertDelivery;
class HistoryApi;
struct OwnersWords;
struct RulesError;
class HttpFront;
class MarketHistory;
class PreviewApi;
class QuoteSource;
class RuleBook;
class RulesFileFollower;
struct ServedMarkets;

// The quote service: one object that owns its parts and wires them. The
// source produces markets; the history remembers what it serves; the rule
// book watches the rules file's rules, and the alert delivery pushes their
// alerts; the route table holds every path, all added in one place
// (addRoutes); the front serves them. main() builds it, lets it listen,
// starts it and stops it.
class Service : public ServedViews {
    Q_OBJECT
public:
    // Without `key` the rules are read-only on the page.
    Service(std::unique_ptr<QuoteSource> source, const Options &options, std::optional<OwnerKey> key = {},
            FrontLimits limits = {}, QObject *parent = nullptr);
    ~Service() override;

    // The source the options ask for: the live exchanges, or the demo's
    // markets; the live exchanges reached by `routes` (none: direct).
    static std::unique_ptr<QuoteSource> makeSource(const Options &options, Proxies::ProxyRoutes *routes = nullptr);
    // The proxy routes every connection out goes by, the service's from now
    // on (those its source was made with): its pushes follow them, /status
    // names them. Before it starts.
    void setProxyRoutes(std::unique_ptr<Proxies::ProxyRoutes> routes);
    Proxies::ProxyRoutes *proxyRoutes() const { return m_proxyRoutes.get(); }

    // Listens where the options say (port 0: any free one); the port, or 0
    // when it cannot.
    quint16 listen();
    quint16 port() const { return m_port; }
    // Begins: the stores opened, the rules read, the source started.
    void start();
    // Ends: the source stopped, the history's minute under way written.
    void stop();
    // Reads the rules file again, saying so (SIGHUP).
    void readRulesAgain();

    QuoteSource &source() { return *m_source; }
    const MarketHistory &history() const { return *m_history; }
    const RuleBook &rules() const { return *m_rules; }
    const AlertAnswering &answering() const { return *m_answering; }
    PreviewApi &previews() { return *m_preview; }

    // What the front serves.
    Document document() const override;
    QByteArray status() const override;
    bool statusMovesWithTime() const override;
    QByteArray board() const override;
    QByteArray alerts() const override;

private:
    void addRoutes();
    void serve(const ServedMarkets &markets);
    // The receiver --alert-url NAME names that the rules file lacks (it pushes nowhere); empty when none.
    QString unknownAlertReceiver() const;
    // Says it on standard error (at each read of the rules file: the start, an edit, SIGHUP).
    void sayUnknownAlertReceiver();

    Options m_options;
    std::optional<OwnerKey> m_key;
    std::unique_ptr<Proxies::ProxyRoutes> m_proxyRoutes; // before the source, which goes by them: it goes first
    std::unique_ptr<QuoteSource> m_source;
    MarketHistory *m_history;
    RuleBook *m_rules;
    RulesFileFollower *m_rulesFile;
    AlertDelivery *m_delivery;
    AlertAnswering *m_answering;
    RouteTable m_routes;
    std::unique_ptr<PreviewApi> m_preview; // after the front has stopped, waits for a preview under way
    std::unique_ptr<HistoryApi> m_historyApi; // the same, for the history's reads under way
    FrontLimits m_limits;
    quint16 m_port = 0;
    // What serve() hands the history and the rules at each tick, kept from
    // one to the next: rebuilt only when the markets served change.
    QStringList m_servedNames;
    bool m_historyKnowsNames = false;
    std::vector<MarketHistory::Price> m_servedPrices;
    MarketPrices m_servedPricesByName;
    std::vector<MarketPrice *> m_servedSlots; // in the order of m_servedNames
    // The rules file's mistake in the parser's words, as the alerts last
    // published had it: for the owner's /alerts, read on the server's thread.
    mutable QMutex m_mistakeLock;
    mutable std::shared_ptr<const OwnersWords> m_ownersWords;
    std::unique_ptr<HttpFront> m_front; // made when it listens; last: it stops first
};

} // namespace Gateway
