#pragma once
#include <QString>
#include <QThreadPool>
#include <atomic>
#include <functional>
#include <memory>

namespace Gateway {

class MarketHistory;
class RouteTable;

// POST /rules/preview {"rule": {...}, "range": "7d"}: what one rule (the
// form of GET/PUT /rules, unsaved) would have sent over a range of the stored
// history, found by previewRule, with how the count changes for a few other
// hold_for and clear_for (unless "others": false). It saves nothing and reads public history: no key,
// but JSON from the service's own page alone (another site's page cannot send
// it without asking), one preview at a time (a second is refused with 429
// while one runs), on a thread of its own with a deadline; the server's
// thread serves the others meanwhile.
class PreviewApi {
public:
    // `rulesPath`: the rules file, for the receivers and fees the rule may name.
    PreviewApi(const MarketHistory &history, const QString &rulesPath);
    ~PreviewApi(); // waits for a preview under way
    void addRoutes(RouteTable &routes);
    // Called on the preview's thread as each preview begins: a test holds a
    // preview under way there to see what the service does meanwhile.
    void setGate(std::function<void()> gate) { m_gate = std::move(gate); }

    struct KeptTape; // the last history read, for the page's next question

private:
    const MarketHistory &m_history;
    QString m_rulesPath;
    QThreadPool m_pool;
    std::atomic<bool> m_busy {false};
    std::unique_ptr<KeptTape> m_kept;
    std::function<void()> m_gate; // set before a preview starts: the pool's start orders it
};

} // namespace Gateway
