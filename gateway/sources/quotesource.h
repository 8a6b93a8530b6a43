#pragma once
#include "gateway/market/servedmarkets.h"

#include <QByteArray>
#include <QJsonObject>
#include <QObject>
#include <optional>

namespace Gateway {

// Where the service's quotes come from: live exchanges, or simulated
// markets. A source produces markets and nothing else: the quote document,
// its part of /status, the page's board, and whenever its markets move,
// which it serves (for the history and the rules, which the service keeps).
class QuoteSource : public QObject {
    Q_OBJECT
public:
    struct Document {
        QByteArray body; // empty when there is none to give
        QByteArray unavailable; // then why not, in a few words
        // Until when the document holds by the clock alone (Common::Clock::sinceBootMs):
        // a market then turns stale. Nothing: until the next changed().
        std::optional<qint64> validUntilMs;
    };

    // Begins its work (polls and streams, or the simulated walk).
    virtual void start() = 0;
    // Ends it.
    virtual void stop() { }
    virtual Document document() const = 0;
    // Its part of /status: per market or exchange how it fares, and the rates.
    virtual QJsonObject status() const = 0;
    // The markets as the page shows them, one line of JSON: the rate, and per
    // market its dollar figures, the time they are from, whether they are
    // fresh and the path they came by.
    virtual QByteArray boardJson() const = 0;

    // Whether its status reads differently as time passes (ages in seconds).
    bool statusMovesWithTime() const { return m_statusMovesWithTime; }

signals:
    // The document, the status or the board may read differently now.
    void changed();
    // The markets it serves, as they stand now: after each change once its
    // set of markets is known.
    void marketsServed(const Gateway::ServedMarkets &markets);

protected:
    explicit QuoteSource(bool statusMovesWithTime, QObject *parent = nullptr)
        : QObject(parent), m_statusMovesWithTime(statusMovesWithTime)
    {
    }

private:
    bool m_statusMovesWithTime;
};

} // namespace Gateway
