#pragma once
#include "exchanges.h"
#include "quotesource.h"

#include <QByteArrayList>
#include <QDateTime>
#include <QHostAddress>
#include <QMap>
#include <QObject>
#include <QUrl>
#include <functional>
#include <optional>
#include <vector>

class QNetworkAccessManager;
class QTimer;

struct GatewayOptions {
    QHostAddress address = QHostAddress::LocalHost;
    QString hostName; // the listening address as given ("localhost"), if a name
    quint16 port = 8787;
    QStringList exchanges; // empty: all of them
    int intervalSeconds = 10; // between two polls of one exchange
    int staleSeconds = 120; // older quotes are shown as stale
    int fxIntervalSeconds = 4 * 3600;
    int timeoutSeconds = 8; // a poll's whole deadline, from its start
    int startupGraceSeconds = 30; // the longest wait for the first round before the market set is fixed
    qint64 maxResponseBytes = 1024 * 1024;
    QMap<QString, QString> baseUrls; // exchange name (lower case) -> base URL
    QString fxUrl = QStringLiteral("https://api.frankfurter.dev/v1/latest?base=USD&symbols=CNY");
    std::optional<double> fallbackRate; // USD/CNY while no fetched or saved rate is known
    QString stateDir; // where the last good rate is kept; empty: $XDG_STATE_HOME/tikvora
    bool demo = false;
    quint64 seed = 1;
};

// Keeps the latest ticker of each exchange and the USD/CNY rate, and writes
// the quote document. The document always lists the same markets: the set
// that had answered when the first round ended (or its grace period ran
// out). A market of the set that goes stale keeps its place, with its last
// fresh price and a note in its high, low and volume.
class QuoteGateway : public QuoteSource {
    Q_OBJECT
public:
    explicit QuoteGateway(const GatewayOptions &options, QObject *parent = nullptr);
    ~QuoteGateway() override;

    // Polls each exchange, spread over one interval.
    void start() override;

    // The quote document, or nothing while the market set is not fixed, no
    // rate is known, or no market of the set is fresh.
    std::optional<QByteArray> document() const override;
    QByteArray statusJson() const override;

    // Tests set the clock the staleness guard and the status use.
    void setClock(std::function<QDateTime()> clock) { m_now = std::move(clock); }
    // Live mode: polls one feed now (tests), or the rate.
    void pollNow(const QString &feedName);
    void pollRateNow();
    // Fixes the market set now; happens by itself after the first round.
    void fixMarketSet();
    bool marketSetFixed() const { return m_setFixed; }

    enum class Membership {
        Undecided,
        InSet,
        Excluded
    };
    struct Feed {
        const ExchangeAdapter *adapter = nullptr;
        QString name; // the market's name, or "Kraken USDT/USD" for a reference feed
        QString baseUrl;
        bool usdtReference = false; // gives the USDT/USD price, is no market
        std::optional<MarketQuote> quote; // the latest plausible answer, as the exchange sent it
        QDateTime received; // of the latest answer
        QDateTime changedAt; // when the answer last differed from the one before
        QByteArray lastAnswer;
        QDateTime lastSuccess;
        QString lastError; // kept until the next success
        QDateTime nextPoll;
        int failures = 0; // in a row
        int polls = 0; // finished
        QTimer *timer = nullptr;
        // The poll in progress.
        QList<QByteArray> bodies;
        int pending = 0;
        QString pollError;
        int retryAfterSeconds = 0;
        // What the document shows of it.
        Membership membership = Membership::Undecided;
        QString excludedWhy;
        mutable std::optional<MarketQuote> served; // the last fresh figures, in dollars
        mutable QDateTime servedAsOf;
    };
    const Feed *feed(const QString &name) const;
    std::optional<double> rate() const { return m_rate; }
    QString rateSource() const { return m_rateSource; }
    // The USD price of one USDT from a fresh reference feed.
    std::optional<double> usdtUsd() const;

signals:
    void feedUpdated(const QString &name);
    void rateUpdated();

private:
    using FetchDone = std::function<void(int status, const QByteArray &body, const QString &error, int retryAfter)>;

    QDateTime now() const { return m_now(); }
    void addFeed(const ExchangeAdapter &adapter, bool usdtReference);
    void poll(size_t index);
    void fetch(const QUrl &url, FetchDone done);
    void finishPoll(Feed &feed);
    void schedule(Feed &feed, int seconds);
    QDateTime asOf(const Feed &feed) const;
    bool isFresh(const Feed &feed) const;
    std::optional<MarketQuote> dollarQuote(const Feed &feed) const;
    QString stateOf(const Feed &feed) const;
    void loadSavedRate();
    void saveRate() const;
    QString rateFile() const;
    void scheduleRate(int seconds);

    GatewayOptions m_options;
    std::function<QDateTime()> m_now;
    QNetworkAccessManager *m_network = nullptr;
    std::vector<Feed> m_feeds;
    bool m_setFixed = false;
    QTimer *m_graceTimer = nullptr;
    std::optional<double> m_rate;
    QString m_rateSource; // "reference", "saved", "configured"
    QString m_rateDate;
    QString m_rateError;
    int m_rateFailures = 0;
    QDateTime m_rateNextPoll;
    QTimer *m_rateTimer = nullptr;
};

// A figure as the document shows it: at most four fraction digits, rounded,
// trailing zeros dropped, never in exponent form.
QByteArray documentNumber(double value);
// A rate as the document gives it: every digit needed to convert exactly
// (the shortest text that reads back as the same double), never in exponent form.
QByteArray rateNumber(double value);
// One market of the quote document, its values already as the document writes
// them (numbers, or JSON texts), and the document of such markets.
QByteArray documentMarket(const QString &name, bool dollar, const QByteArray &usdcny, const QByteArray &last,
                          const QByteArray &high, const QByteArray &low, const QByteArray &vol);
QByteArray quoteDocument(const QByteArrayList &markets);
// Seconds to wait from a Retry-After value (seconds or an HTTP date), at
// most an hour; 0 when there is none or it cannot be read.
int retryAfterSeconds(const QByteArray &value, const QDateTime &now);
// Why a quote cannot be true: a price outside [minPrice, maxPrice], a high
// below the low, a volume that is negative or no number. Nothing when sound.
std::optional<QString> implausibleQuote(const MarketQuote &quote, double minPrice, double maxPrice);
// The text a stale market's high, low and volume carry.
QString staleNote(const QDateTime &since);
