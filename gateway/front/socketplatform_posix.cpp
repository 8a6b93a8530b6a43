#include "gateway/front/socketplatform.h"

#include <arpa/inet.h>
#include <cstring>
#include <linux/sockios.h>
#include <linux/tcp.h>
#include <netinet/in.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

namespace Gateway::SocketPlatform {

unsigned daemonFlags()
{
    // Driven from our own thread (no internal one), so that it waits on
    // epoll with a timeout of ours: none at all while no deadline is near.
    return MHD_USE_EPOLL;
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
    if (socket >= 0)
        ::shutdown(socket, SHUT_RDWR);
}

std::optional<std::uint32_t> peerWindow(MHD_socket socket)
{
    tcp_info info {};
    socklen_t length = sizeof info;
    if (socket < 0 || getsockopt(socket, IPPROTO_TCP, TCP_INFO, &info, &length) != 0
        || length < offsetof(tcp_info, tcpi_snd_wnd) + sizeof info.tcpi_snd_wnd)
        return std::nullopt;
    return info.tcpi_snd_wnd;
}

std::size_t unsentBytes(MHD_socket socket)
{
    int queued = 0;
    if (socket >= 0 && ioctl(socket, SIOCOUTQ, &queued) == 0 && queued > 0)
        return std::size_t(queued);
    return 0;
}

void setSendBuffer(MHD_socket socket, int bytes)
{
    setsockopt(socket, SOL_SOCKET, SO_SNDBUF, &bytes, sizeof bytes);
}

unsigned long raiseOpenFileLimit()
{
    rlimit limit {};
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0)
        return 0;
    if (limit.rlim_cur < limit.rlim_max) {
        limit.rlim_cur = limit.rlim_max;
        setrlimit(RLIMIT_NOFILE, &limit);
        getrlimit(RLIMIT_NOFILE, &limit);
    }
    return limit.rlim_cur;
}

struct ServerWait::State {
    int wake = -1; // an eventfd that ends the wait
    int events = -1; // epoll on it and the daemon's own epoll
};

ServerWait::ServerWait() : m_state(std::make_unique<State>()) { }

ServerWait::~ServerWait()
{
    for (int fd : {m_state->wake, m_state->events})
        if (fd >= 0)
            ::close(fd);
}

bool ServerWait::open(MHD_Daemon *daemon)
{
    const MHD_DaemonInfo *info = MHD_get_daemon_info(daemon, MHD_DAEMON_INFO_EPOLL_FD);
    m_state->wake = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    m_state->events = epoll_create1(EPOLL_CLOEXEC);
    if (!info || m_state->wake < 0 || m_state->events < 0)
        return false;
    epoll_event watch {};
    watch.events = EPOLLIN;
    watch.data.fd = info->epoll_fd;
    epoll_ctl(m_state->events, EPOLL_CTL_ADD, info->epoll_fd, &watch);
    watch.data.fd = m_state->wake;
    epoll_ctl(m_state->events, EPOLL_CTL_ADD, m_state->wake, &watch);
    return true;
}

void ServerWait::wake()
{
    if (m_state->wake >= 0) {
        const std::uint64_t one = 1;
        [[maybe_unused]] const ssize_t written = ::write(m_state->wake, &one, sizeof one);
    }
}

void ServerWait::wait(int timeoutMs)
{
    epoll_event ready[2];
    const int n = epoll_wait(m_state->events, ready, 2, timeoutMs);
    for (int i = 0; i < n; ++i) {
        if (ready[i].data.fd == m_state->wake) {
            std::uint64_t count = 0;
            [[maybe_unused]] const ssize_t got = ::read(m_state->wake, &count, sizeof count);
        }
    }
}

} // namespace Gateway::SocketPlatform
