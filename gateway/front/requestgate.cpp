#include "gateway/front/requestgate.h"

#include <algorithm>

namespace Gateway {

namespace {
RequestGate::Verdict refused(unsigned status, const QByteArray &why)
{
    return {RequestGate::Verdict::Kind::Refuse, errorAnswer(status, why)};
}
} // namespace

void RequestGate::listenAs(const QHostAddress &address, const QString &hostName, quint16 port)
{
    m_port = port;
    const bool ipv6 = address.protocol() == QAbstractSocket::IPv6Protocol;
    m_allowedHosts = {QByteArrayLiteral("localhost")};
    m_allowedHosts.push_back((ipv6 ? "[" + address.toString() + "]" : address.toString()).toLower().toLatin1());
    if (!hostName.isEmpty())
        m_allowedHosts.push_back(hostName.toLower().toLatin1());
}

RequestGate::Verdict RequestGate::check(const QByteArray &method, std::size_t headBytes, const Header &header) const
{
    if (headBytes > m_limits.maxHeaderBytes)
        return refused(431, "request head too large");
    // Only names of this machine: a web page whose name was made to point here is refused.
    if (!hostAllowed(header("Host")))
        return refused(421, "unknown host");
    const bool read = method == "GET" || method == "HEAD";
    if (!read && method != "PUT" && method != "POST")
        return {Verdict::Kind::Routes, {}};
    const QByteArray length = header("Content-Length");
    const bool chunked = !header("Transfer-Encoding").isNull();
    if (read)
        return chunked || (!length.isNull() && length != "0") ? refused(413, "no body is taken") : Verdict {};
    // A change: never from another site's page, and its length known and bounded before a byte of it is read.
    if (!originAllowed(header("Origin")))
        return refused(403, "not from this service's page");
    if (chunked || length.isNull())
        return refused(411, "a body needs its Content-Length");
    bool ok = false;
    const qulonglong bytes = length.toULongLong(&ok);
    if (!ok || bytes > m_limits.maxBodyBytes)
        return refused(413, "body too large");
    return {};
}

bool RequestGate::hostAllowed(const QByteArray &host) const
{
    if (host.isNull())
        return false;
    QByteArray name = host.trimmed().toLower();
    // Without its port, which must be ours when given.
    const int colon = name.lastIndexOf(':');
    if (colon >= 0 && !name.mid(colon).contains(']')) {
        bool ok = false;
        const uint port = name.mid(colon + 1).toUInt(&ok);
        if (!ok || port != m_port)
            return false;
        name.truncate(colon);
    }
    return std::find(m_allowedHosts.begin(), m_allowedHosts.end(), name) != m_allowedHosts.end();
}

// One of ours is "http://", a name of this machine and our port. "null" (a
// sandboxed or local file's page) is none of ours.
bool RequestGate::originAllowed(const QByteArray &origin) const
{
    if (origin.isNull())
        return true;
    const QByteArray text = origin.trimmed().toLower();
    if (!text.startsWith("http://"))
        return false;
    const QByteArray host = text.mid(7);
    const bool portGiven = host.lastIndexOf(':') > host.lastIndexOf(']');
    return hostAllowed(host) && (portGiven || m_port == 80);
}

} // namespace Gateway
