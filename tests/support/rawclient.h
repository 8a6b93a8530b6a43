#pragma once
#include <QByteArray>
#include <QElapsedTimer>
#include <QHostAddress>
#include <QTcpSocket>

// A raw client: sends bytes, reads what comes back until the server closes
// or `ms` pass.
struct RawClient {
    QTcpSocket socket;
    QByteArray received;

    explicit RawClient(quint16 port, const QHostAddress &address = QHostAddress::LocalHost)
    {
        socket.connectToHost(address, port);
        socket.waitForConnected(2000);
    }
    void send(const QByteArray &bytes)
    {
        socket.write(bytes);
        socket.waitForBytesWritten(2000);
    }
    // Reads until the server closes the connection, or `ms` pass; whether it closed.
    bool readUntilClosed(int ms)
    {
        QElapsedTimer t;
        t.start();
        while (t.elapsed() < ms) {
            if (socket.state() != QAbstractSocket::ConnectedState)
                return true;
            if (socket.waitForReadyRead(50))
                received += socket.readAll();
        }
        received += socket.readAll();
        return socket.state() != QAbstractSocket::ConnectedState;
    }
    // Reads one whole answer (head and the body its length gives).
    bool readAnswer(int ms = 3000)
    {
        QElapsedTimer t;
        t.start();
        while (t.elapsed() < ms) {
            const int end = received.indexOf("\r\n\r\n");
            if (end >= 0) {
                const QByteArray head = received.left(end).toLower();
                const int at = head.indexOf("content-length:");
                const int length = at < 0 ? 0 : head.mid(at + 15, head.indexOf('\r', at) - at - 15).trimmed().toInt();
                if (received.size() >= end + 4 + length)
                    return true;
            }
            if (!socket.waitForReadyRead(50) && socket.state() != QAbstractSocket::ConnectedState)
                break;
            received += socket.readAll();
        }
        return false;
    }
    int status() const { return received.mid(9, 3).toInt(); }

    struct Answer {
        int status = 0;
        QByteArray head;
        QByteArray body;
    };
    // One request on a connection of its own, and its answer.
    static Answer ask(quint16 port, const QByteArray &bytes)
    {
        RawClient client(port);
        client.send(bytes);
        client.readAnswer(5000);
        return {client.status(), client.head(), client.body()};
    }
    // The answer's head (without its blank line) and body, once read.
    QByteArray head() const { return received.left(received.indexOf("\r\n\r\n")); }
    QByteArray body() const { return received.mid(received.indexOf("\r\n\r\n") + 4); }
};
