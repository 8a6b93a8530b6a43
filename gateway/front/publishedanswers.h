#pragma once
#include "gateway/front/servedviews.h"

#include <QByteArray>
#include <QObject>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>

class QTimer;

namespace Gateway {

// The service's answers as the server thread serves them: the document (with
// its entity tag and date), the status and the page's board, written on the
// service's thread and handed over whole. The server thread never waits for
// the service's: it serves what was last published, and asks for a publish
// when that has been outdated by a change or by the clock. Publishing
// follows changes at most once an interval, and writes only what is asked
// for: the document, the status and the alerts when a client asks after
// they changed, the board while someone listens to the events.
class PublishedAnswers : public QObject {
    Q_OBJECT
public:
    enum Part : unsigned {
        DocumentPart = 1,
        StatusPart = 2,
        BoardPart = 4,
        AlertsPart = 8,
    };
    struct Published {
        ServedViews::Document document;
        QByteArray etag; // of the document's body
        QByteArray lastModified; // when the body last changed, as an HTTP date
        quint64 documentOf = 0; // the service's change it was written after
        QByteArray status;
        bool statusMovesWithTime = false;
        qint64 statusPublishedMs = 0;
        quint64 statusOf = 0;
        QByteArray alerts; // the alert rules and their states
        quint64 alertsOf = 0; // the alerts' change it was written after
        QByteArray board; // empty until someone listened
        quint64 boardGeneration = 0; // moves when the board reads differently
        quint64 generation = 0; // moves at every publish
    };

    PublishedAnswers(ServedViews *views, std::chrono::milliseconds interval, QObject *parent = nullptr);

    // From any thread.
    std::shared_ptr<const Published> current() const;
    // Asks for `parts` to be published: at once when the last publish is an
    // interval ago, else when it is.
    void ask(unsigned parts);
    // Whether what was published reads differently now.
    bool documentOutdated(const Published &published, qint64 nowMs) const;
    bool statusOutdated(const Published &published, qint64 nowMs) const;
    bool alertsOutdated(const Published &published) const { return published.alertsOf != m_alertsGeneration; }

    // On the service's thread: whether the board and the alerts are wanted at
    // every change (someone listens), and what to do after each publish (wake the server).
    void setBoardWanted(std::function<bool()> wanted) { m_boardWanted = std::move(wanted); }
    void setOnPublished(std::function<void()> published) { m_onPublished = std::move(published); }
    // Publishes `parts` now.
    void publish(unsigned parts);

private:
    void schedule();

    ServedViews *m_views;
    std::chrono::milliseconds m_interval;
    QTimer *m_timer;
    qint64 m_lastPublishMs = 0;
    bool m_publishedOnce = false;
    std::function<bool()> m_boardWanted;
    std::function<void()> m_onPublished;
    std::atomic<quint64> m_viewsGeneration {0};
    std::atomic<quint64> m_alertsGeneration {0};
    std::atomic<unsigned> m_asked {0};
    mutable std::mutex m_mutex;
    std::shared_ptr<const Published> m_published;
};

} // namespace Gateway
