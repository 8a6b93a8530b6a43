#pragma once
#include <QByteArray>
#include <QObject>
#include <QUrl>
#include <optional>

namespace Gateway {

class RouteTable;

// What the HTTP front serves: the quote document and the status, from live
// exchanges or from simulated markets.
class QuoteSource : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

    struct Document {
        QByteArray body; // empty when there is none to give
        QByteArray unavailable; // then why not, in a few words
        // Until when the document holds by the clock alone (Common::Clock::sinceBootMs):
        // a market then turns stale. Nothing: until the next changed().
        std::optional<qint64> validUntilMs;
    };

    // Begins its work (polls, or the simulated walk).
    virtual void start() = 0;
    // Ends it, keeping what is to be kept.
    virtual void stop() { }
    virtual Document document() const = 0;
    virtual QByteArray statusJson() const = 0;
    // The markets as the page shows them, one line of JSON: the rate, and per
    // market its dollar figures, the time they are from, whether they are
    // fresh and the path they came by.
    virtual QByteArray boardJson() const = 0;
    // Adds the paths it serves besides these (its history), before the front listens.
    virtual void addRoutes(RouteTable &) const { }
    // GET /alerts: the alert rules it watches, their states and the recent
    // alerts; empty when it watches none.
    virtual QByteArray alertsJson() const { return {}; }
    // Reads its alert rules again: `always` (SIGHUP, which says so), or if
    // the file reads differently (after the page wrote it).
    virtual void reloadRules(bool always) { Q_UNUSED(always) }
    // The address its page is served at (for an alert's push to open), once the front listens.
    virtual void setPageAddress(const QUrl &) { }
    // Whether the status reads differently as time passes (ages in seconds).
    virtual bool statusMovesWithTime() const { return false; }

signals:
    // The document, the status or the alerts may read differently now.
    void changed();
    // The alerts read differently now (a rule's state, the rules, the file's error).
    void alertsChanged();
};

} // namespace Gateway
