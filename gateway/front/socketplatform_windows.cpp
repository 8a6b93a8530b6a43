#include "gateway/front/socketplatform.h"

#include <cstring>
#include <limits>
#include <winsock2.h>
#include <ws2tcpip.h>

namespace Gateway::SocketPlatform {

unsigned daemonFlags()
{
    // libmicrohttpd on Windows has no epoll: driven from our own thread with
    // select(), over the daemon's sockets and a wake-up socket of ours.
    return 0;
}

void fillAddress(const QHostAddress &address, quint16 port, sockaddr_storage &storage)
{
    storage = {};
    if (address.protocol() == QAbstractSocket::IPv6Protocol) {
        auto *a = reinterpret_cast<sockaddr_in6 *>(&storage);
        a->sin6_family = AF_INET6;
        a->sin6_port = htons(port);
        const Q_IPV6ADDR bytes = address.toIPv6Address();
        std::memcpy(&a->sin6_addr, &bytes, sizeof bytes);
    } else {
        auto *a = reinterpret_cast<sockaddr_in *>(&storage);
        a->sin_family = AF_INET;
        a->sin_port = htons(port);
        a->sin_addr.s_addr = htonl(address.toIPv4Address());
    }
}

void shutdownBoth(MHD_socket socket)
{
    if (socket != MHD_INVALID_SOCKET)
        ::shutdown(socket, SD_BOTH);
}

std::optional<std::uint32_t> peerWindow(MHD_socket)
{
    // Windows does not tell a peer's receive window: the backlog is what waits here.
    return std::nullopt;
}

std::size_t unsentBytes(MHD_socket)
{
    return 0;
}

void setSendBuffer(MHD_socket socket, int bytes)
{
    setsockopt(socket, SOL_SOCKET, SO_SNDBUF, reinterpret_cast<const char *>(&bytes), sizeof bytes);
}

unsigned long raiseOpenFileLimit()
{
    // Sockets are not bounded by a per-process file limit on Windows; select()
    // is, by FD_SETSIZE, which the daemon's connection limit stays below.
    return FD_SETSIZE;
}

struct ServerWait::State {
    MHD_Daemon *daemon = nullptr;
    SOCKET wake = INVALID_SOCKET; // a loopback UDP socket that sends to itself
};

ServerWait::ServerWait() : m_state(std::make_unique<State>()) { }

ServerWait::~ServerWait()
{
    if (m_state->wake != INVALID_SOCKET)
        closesocket(m_state->wake);
}

bool ServerWait::open(MHD_Daemon *daemon)
{
    m_state->daemon = daemon;
    m_state->wake = ::socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
    if (m_state->wake == INVALID_SOCKET)
        return false;
    sockaddr_in self {};
    self.sin_family = AF_INET;
    self.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    int length = sizeof self;
    u_long nonBlocking = 1;
    if (::bind(m_state->wake, reinterpret_cast<sockaddr *>(&self), sizeof self) != 0
        || getsockname(m_state->wake, reinterpret_cast<sockaddr *>(&self), &length) != 0
        || ::connect(m_state->wake, reinterpret_cast<sockaddr *>(&self), sizeof self) != 0
        || ioctlsocket(m_state->wake, FIONBIO, &nonBlocking) != 0)
        return false;
    return true;
}

void ServerWait::wake()
{
    if (m_state->wake != INVALID_SOCKET) {
        const char one = 1;
        ::send(m_state->wake, &one, 1, 0);
    }
}

void ServerWait::wait(int timeoutMs)
{
    fd_set readable, writable, failed;
    FD_ZERO(&readable);
    FD_ZERO(&writable);
    FD_ZERO(&failed);
    MHD_socket highest = 0;
    MHD_get_fdset2(m_state->daemon, &readable, &writable, &failed, &highest, FD_SETSIZE);
    FD_SET(m_state->wake, &readable);
    timeval limit {};
    limit.tv_sec = timeoutMs / 1000;
    limit.tv_usec = (timeoutMs % 1000) * 1000;
    ::select(0, &readable, &writable, &failed, timeoutMs < 0 ? nullptr : &limit);
    char drained[64];
    while (::recv(m_state->wake, drained, sizeof drained, 0) > 0) {
    }
}

} // namespace Gateway::SocketPlatform
