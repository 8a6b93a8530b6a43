#pragma once
#include <QByteArray>
#include <QList>
#include <QPair>

#include <functional>
#include <memory>
#include <mutex>
#include <optional>

namespace Gateway {

// One answer of the front, whatever made it.
struct Answer {
    unsigned status = 200;
    QByteArray contentType = "application/json";
    QByteArray body;
    QList<QPair<QByteArray, QByteArray>> headers; // besides Content-Type
};

// A short JSON answer: {"error": text}.
Answer errorAnswer(unsigned status, const QByteArray &text);

// A request as a route sees it, whatever carried it: its method and path,
// its headers and query arguments by name (empty when absent), and its body
// (a PUT's; within the front's bound).
struct Request {
    QByteArray method;
    QByteArray path;
    std::function<QByteArray(const char *name)> header;
    std::function<QByteArray(const char *name)> argument;
    QByteArray body;
    // No Origin header, or the service's own (a page of another site sends its own).
    bool ownOrigin = true;
    bool isHead() const { return method == "HEAD"; }
    // PUT and POST bring a body; the others none.
    bool bringsBody() const { return method == "PUT" || method == "POST"; }
};

// An answer made on another thread (a long piece of work), given once it is
// ready: the front serves others meanwhile and sends it when given.
class LaterAnswer {
public:
    // Any thread, once.
    void give(Answer answer)
    {
        std::function<void()> wake;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_answer = std::move(answer);
            wake = m_wake;
        }
        if (wake)
            wake();
    }
    // The front's: called when it is given (at once when it is already).
    void whenGiven(std::function<void()> wake)
    {
        bool given = false;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_wake = wake;
            given = m_answer.has_value();
        }
        if (given)
            wake();
    }
    // The front's: the request is over (answered, or its connection gone); nobody to wake.
    void forget()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_wake = nullptr;
    }
    std::optional<Answer> taken()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_answer;
    }

private:
    std::mutex m_mutex;
    std::optional<Answer> m_answer;
    std::function<void()> m_wake;
};

// What a route does with a request: answers it, asks for it to be taken up
// again once the answers are published anew, turns it into an event stream,
// or answers it later (from another thread).
struct Reply {
    enum class Kind {
        Answer,
        AfterPublishing,
        Events,
        Later,
    };
    Kind kind = Kind::Answer;
    Gateway::Answer answer;
    std::shared_ptr<LaterAnswer> later;

    Reply(Gateway::Answer a) : answer(std::move(a)) { } // NOLINT: an answer is a reply
    static Reply afterPublishing()
    {
        Reply r {Gateway::Answer {}};
        r.kind = Kind::AfterPublishing;
        return r;
    }
    static Reply events()
    {
        Reply r {Gateway::Answer {}};
        r.kind = Kind::Events;
        return r;
    }
    static Reply answeredLater(std::shared_ptr<LaterAnswer> later)
    {
        Reply r {Gateway::Answer {}};
        r.kind = Kind::Later;
        r.later = std::move(later);
        return r;
    }
};

// A path's handler. It runs on the server's thread: whatever it reads must be
// safe to read from there. `waited` says the request was taken up again
// after a publish (or after waiting for one as long as it may).
using Route = std::function<Reply(const Request &request, bool waited)>;
// Judges a request by its head alone: why it is refused, or nothing.
using HeadGuard = std::function<std::optional<Answer>(const Request &head)>;
// A handler that needs no more than the query's arguments.
using SimpleRoute = std::function<Answer(const std::function<QByteArray(const char *name)> &argument)>;

} // namespace Gateway
