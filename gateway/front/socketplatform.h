#pragma once
#include <QHostAddress>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <microhttpd.h>
#include <optional>

// What the HTTP front asks of the system's sockets, one implementation per
// system (socketplatform_posix.cpp, socketplatform_windows.cpp): how the
// daemon is driven, how its thread waits and is woken, and what the kernel
// tells of a connection's unread bytes.
namespace Gateway::SocketPlatform {

// The flags of a daemon driven from the server's own thread through ServerWait.
unsigned daemonFlags();
// The address the daemon listens on, in the system's form.
void fillAddress(const QHostAddress &address, quint16 port, sockaddr_storage &storage);
// Ends both directions of a connection: the daemon sees the end and closes it.
void shutdownBoth(MHD_socket socket);
// The receive window the peer offers now, where the kernel says.
std::optional<std::uint32_t> peerWindow(MHD_socket socket);
// Bytes written to the socket and not yet sent, where the kernel says (else 0).
std::size_t unsentBytes(MHD_socket socket);
// A fixed send buffer for a connection.
void setSendBuffer(MHD_socket socket, int bytes);
// Raises the limit of open files to the most allowed; returns the limit now.
unsigned long raiseOpenFileLimit();

// The server thread's wait: until the daemon has something to do, wake() is
// called (from any thread), or the time is up.
class ServerWait {
public:
    ServerWait();
    ~ServerWait();
    ServerWait(const ServerWait &) = delete;
    ServerWait &operator=(const ServerWait &) = delete;

    bool open(MHD_Daemon *daemon);
    void wake();
    // -1: no time limit.
    void wait(int timeoutMs);

private:
    struct State;
    std::unique_ptr<State> m_state;
};

} // namespace Gateway::SocketPlatform
