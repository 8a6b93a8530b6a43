#pragma once
#include "gateway/sources/quotesource.h"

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
    struct Settings {
        double rate = 7.1932; // USD/CNY
        quint64 seed = 1;
        int intervalSeconds = 10; // between two steps
    };
    explicit DemoSource(const Settings &settings, QObject *parent = nullptr);

    void start() override;
    Document document() const override;
    QJsonObject status() const override;
    QByteArray boardJson() const override;
    // One step of the walk.
    void step();

private:
    struct Market {
        QString name;
        bool dollar;
        double price, high, low, volume;
    };
    // Says which markets it serves now.
    void serve();
    // Its price in yuan as the program's table shows it.
    ServedMarket servedOf(const Market &m) const; // as the rules and the history see it
    std::optional<qint64> yuanOf(const Market &m) const;
    double uniform();
    double gaussian();

    Settings m_settings;
    double m_rate;
    QTimer *m_timer = nullptr;
    std::mt19937_64 m_random;
    std::vector<Market> m_markets;
    qint64 m_steppedMs = 0; // when the figures last moved (wall clock, milliseconds since 1970)
};

} // namespace Gateway
