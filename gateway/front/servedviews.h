#pragma once
#include <QByteArray>
#include <QObject>
#include <optional>

namespace Gateway {

// What the front serves of the service, each written anew on the service's
// thread when it is asked for: the quote document, /status, the page's
// board and /alerts. It says when they may read differently.
class ServedViews : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

    struct Document {
        QByteArray body; // empty when there is none to give
        QByteArray unavailable; // then why not, in a few words
        // Until when the document holds by the clock alone (Common::Clock::sinceBootMs).
        std::optional<qint64> validUntilMs;
    };
    virtual Document document() const = 0;
    virtual QByteArray status() const = 0;
    // Whether the status reads differently as time passes (ages in seconds).
    virtual bool statusMovesWithTime() const = 0;
    virtual QByteArray board() const = 0;
    virtual QByteArray alerts() const = 0;

signals:
    // The document, the status or the board may read differently now.
    void changed();
    // The alerts read differently now.
    void alertsChanged();
};

} // namespace Gateway
