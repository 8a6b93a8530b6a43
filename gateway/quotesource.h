#pragma once
#include <QByteArray>
#include <QObject>
#include <optional>

// What the HTTP front serves: the quote document and the status, from live
// exchanges or from simulated markets.
class QuoteSource : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

    // Begins its work (polls, or the simulated walk).
    virtual void start() = 0;
    // The quote document, or nothing when there is no fresh one to give.
    virtual std::optional<QByteArray> document() const = 0;
    virtual QByteArray statusJson() const = 0;

signals:
    // The document or the status may read differently now.
    void changed();
};
