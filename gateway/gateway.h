#pragma once
#include "exchanges.h"

#include <QDateTime>
#include <QHostAddress>
#include <QMap>
#include <QObject>
#include <QUrl>
#include <functional>
#include <optional>
#include <random>
#include <vector>

class QNetworkAccessManager;
class QNetworkReply;
class QTimer;

struct GatewayOptions {
    QHostAddress address = QHostAddress::LocalHost;
    quint16 port = 8787;
    QStringList exchanges;          // empty: all of them
    int intervalSeconds = 10;       // between two polls of one exchange
    int staleSeconds = 120;         // older quotes are left out of the document
    int fxIntervalSeconds = 4 * 3600;
    int timeoutSeconds = 8;
    qint64 maxResponseBytes = 1024 * 1024;
    QMap<QString, QString> baseUrls; // exchange name (lower case) -> base URL
    QString fxUrl = QStringLiteral("https://api.frankfurter.app/latest?from=USD&to=CNY");
    std::optional<double> fixedRate; // USD/CNY given instead of fetched
    bool demo = false;
    quint64 seed = 1;
};

// Keeps the latest ticker of each exchange and the USD/CNY rate, and writes
// the quote document from the fresh ones.
class QuoteGateway : public QObject {
    Q_OBJECT
public:
    explicit QuoteGateway(const GatewayOptions &options, QObject *parent = nullptr);
    ~QuoteGateway() override;

    // Live: polls each exchange, spread over one interval. Demo: starts the walk.
    void start();

    // The quote document, or nothing when no market is fresh or no rate is known.
    std::optional<QByteArray> document() const;
    QByteArray statusJson() const;

    // Tests set the clock the staleness guard and the status use.
    void setClock(std::function<QDateTime()> clock) { m_now = std::move(clock); }
    // Demo mode: one step of the simulated markets.
    void demoStep();
    // Live mode: polls one exchange now (tests), or the rate.
    void pollNow(const QString &exchange);
    void pollRateNow();

    struct Feed {
        const ExchangeAdapter *adapter = nullptr;
        QString baseUrl;
        std::optional<MarketQuote> quote;
        QDateTime received;
        QDateTime lastSuccess;
        QString lastError;
        QDateTime nextPoll;
        int failures = 0;
        QTimer *timer = nullptr;
        QList<QByteArray> bodies;
        int pending = 0;
        bool hadError = false;
        int retryAfterSeconds = 0;
    };
    const Feed *feed(const QString &exchange) const;
    std::optional<double> rate() const { return m_rate; }

signals:
    void feedUpdated(const QString &exchange);
    void rateUpdated();

private:
    struct DemoMarket {
        QString name;
        bool dollar;
        double price, high, low, volume;
    };

    QDateTime now() const { return m_now(); }
    void poll(Feed &feed);
    void fetch(const QUrl &url, std::function<void(int status, const QByteArray &body, const QString &error,
                                                   int retryAfter)> done);
    void finishPoll(Feed &feed);
    void schedule(Feed &feed, int seconds);
    bool isFresh(const Feed &feed) const;
    double uniform();
    double gaussian();

    GatewayOptions m_options;
    std::function<QDateTime()> m_now;
    QNetworkAccessManager *m_network = nullptr;
    std::vector<Feed> m_feeds;
    std::optional<double> m_rate;
    QString m_rateDate;
    QString m_rateError;
    QDateTime m_rateNextPoll;
    QTimer *m_rateTimer = nullptr;
    QTimer *m_demoTimer = nullptr;
    std::mt19937_64 m_random;
    std::vector<DemoMarket> m_demo;
};

// A figure as the document shows it: at most four fraction digits, rounded,
// trailing zeros dropped, never in exponent form.
QByteArray documentNumber(double value);
