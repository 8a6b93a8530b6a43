#pragma once
#include <QByteArray>
#include <QList>
#include <QPair>

#include <functional>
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

// What a route does with a request: answers it, asks for it to be taken up
// again once the answers are published anew, or turns it into an event stream.
struct Reply {
    enum class Kind {
        Answer,
        AfterPublishing,
        Events,
    };
    Kind kind = Kind::Answer;
    Gateway::Answer answer;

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
