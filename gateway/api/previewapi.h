#pragma once
#include <QString>
#include <QThreadPool>
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>

namespace Gateway {

class MarketHistory;
class OwnerKey;
class RouteTable;
struct RulesRead;

// POST /rules/preview {"rule": {...}, "range": "7d"}: what one rule (the
// form of GET/PUT /rules, unsaved) would have sent over a range of the stored
// history, found by previewRule, with how the count changes for a few other
// hold_for and clear_for (unless "others": false). It saves nothing and reads public history: no key,
// but JSON from the service's own page alone (another site's page cannot send
// it without asking), one preview at a time (a second is refused with 429
// while one runs), on a thread of its own with a deadline (503 at it); the
// server's thread serves the others meanwhile. The owner's key, when given,
// has a place of its own beside it: a client without it that keeps asking
// never keeps the owner's page waiting. A preview keeps the text of the
// events it lists alone, and a tape of at most TapeBytes.
class PreviewApi {
public:
    // `rules`: the rules file as the service read it last, for the
    // receivers and fees the rule may name (called on the preview's thread); `key`: the owner's, if any (it outlives
    // this); `staleAfterMs`: the live book's staleness (--stale), which the rule is played with.
    PreviewApi(const MarketHistory &history, std::function<std::shared_ptr<const RulesRead>()> rules,
               const OwnerKey *key, std::chrono::milliseconds deadline, qint64 staleAfterMs);
    ~PreviewApi(); // waits for a preview under way
    void addRoutes(RouteTable &routes);
    // Called on the preview's thread as each preview begins: a test holds a
    // preview under way there to see what the service does meanwhile.
    void setGate(std::function<void()> gate) { m_gate = std::move(gate); }

    // The most a preview's tape may hold: beyond, it is refused (a month of
    // one market's four looks a minute is some 17 MB, of two markets' closes 9).
    static constexpr size_t TapeBytes = 48 * 1024 * 1024;

    struct KeptTape; // the last history read, for the page's next question
    // One preview at a time, with the history it read last.
    struct Place {
        std::atomic<bool> busy {false};
        std::unique_ptr<KeptTape> kept;
    };

private:
    const MarketHistory &m_history;
    std::function<std::shared_ptr<const RulesRead>()> m_rules;
    const OwnerKey *m_key;
    std::chrono::milliseconds m_deadline;
    qint64 m_staleAfterMs;
    QThreadPool m_pool;
    Place m_anyone; // for any page of the service's
    Place m_owner; // for a request with the owner's key
    std::function<void()> m_gate; // set before a preview starts: the pool's start orders it
};

} // namespace Gateway
