#pragma once
#include "gateway/front/answer.h"
#include "gateway/front/frontlimits.h"

#include <QByteArray>
#include <QHostAddress>
#include <QString>
#include <functional>
#include <vector>

namespace Gateway {

// What a request's head must be for the front to take it: within its size,
// to a name of this machine (the guard against DNS rebinding), GET or HEAD
// without a body, or PUT or POST with a body of a given length within its
// bound and from no other site's page. It knows no transport: the head's headers come
// by name (a null QByteArray when absent).
class RequestGate {
public:
    using Header = std::function<QByteArray(const char *name)>;

    explicit RequestGate(const FrontLimits &limits) : m_limits(limits) { }

    // The listening address, the name it goes by ("localhost") if any, and its port.
    void listenAs(const QHostAddress &address, const QString &hostName, quint16 port);

    struct Verdict {
        enum class Kind {
            Take, // read on: its body if it has one, then the routes
            Refuse, // answered with `refusal`, the connection then closed
            Routes, // a method no path takes: the routes say so (405 with the path's methods, or 404)
        };
        Kind kind = Kind::Take;
        Answer refusal;
    };
    // `headBytes`: the request line and the headers.
    Verdict check(const QByteArray &method, std::size_t headBytes, const Header &header) const;

    // A Host header naming this machine, with our port if any.
    bool hostAllowed(const QByteArray &host) const;
    // No Origin (not a browser, or a page of ours reading), or one of ours.
    bool originAllowed(const QByteArray &origin) const;

private:
    const FrontLimits &m_limits;
    std::vector<QByteArray> m_allowedHosts; // lower case, without port
    quint16 m_port = 0;
};

} // namespace Gateway
