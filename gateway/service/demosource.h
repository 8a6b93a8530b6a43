#pragma once
#include "gateway/service/options.h"
#include "gateway/history/markethistory.h"
#include "gateway/front/quotesource.h"
#include "gateway/service/watchedalerts.h"

#include <QString>
#include <random>
#include <vector>

class QTimer;

namespace Gateway {

// Simulated markets for trying every feature without the internet: four
// dollar markets and one yuan market on a seeded random walk, one step per
// poll interval.
class DemoSource : public QuoteSource {
    Q_OBJECT
public:
    explicit DemoSource(const Options &options, QObject *parent = nullptr);

    void start() override;
    void stop() override;
    void addRoutes(RouteTable &routes) const override;
    QByteArray alertsJson() const override { return m_alerts->json(); }
    void setPageAddress(const QUrl &page) override { m_alerts->setPage(page); }
    void reloadRules(bool always) override { m_alerts->reload(always); }
    Document document() const override;
    QByteArray statusJson() const override;
    QByteArray boardJson() const override;
    // One step of the walk.
    void step();

private:
    struct Market {
        QString name;
        bool dollar;
        double price, high, low, volume;
    };
    void record();
    // Its price in yuan as the program's table shows it.
    std::optional<qint64> yuanOf(const Market &m) const;
    double uniform();
    double gaussian();

    Options m_options;
    double m_rate;
    QTimer *m_timer = nullptr;
    std::mt19937_64 m_random;
    std::vector<Market> m_markets;
    MarketHistory *m_history;
    WatchedAlerts *m_alerts;
    qint64 m_steppedMs = 0; // when the figures last moved (wall clock, milliseconds since 1970)
};

} // namespace Gateway
