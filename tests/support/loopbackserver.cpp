#include "support/loopbackserver.h"

#include <QTcpSocket>
#include <QTimer>

QByteArray httpReply(int status, const QByteArray &body, const QByteArray &contentType, const QByteArray &headers)
{
    QByteArray reply = "HTTP/1.1 " + QByteArray::number(status) + (status == 200 ? " OK" : " Error") + "\r\n";
    reply += "Content-Type: " + contentType + "\r\n";
    reply += headers;
    reply += "Content-Length: " + QByteArray::number(body.size()) + "\r\n";
    reply += "Connection: close\r\n\r\n";
    return reply + body;
}

QByteArray LoopbackServer::Request::header(const QByteArray &name) const
{
    for (const auto &[key, value] : headers)
        if (key.compare(name, Qt::CaseInsensitive) == 0)
            return value;
    return {};
}

LoopbackServer::LoopbackServer(QObject *parent) : QTcpServer(parent)
{
    listen(QHostAddress::LocalHost, 0);
    m_port = serverPort();
    connect(this, &QTcpServer::newConnection, this, &LoopbackServer::onConnection);
    answer(200, "{}");
}

void LoopbackServer::answer(int status, const QByteArray &body, const QByteArray &contentType)
{
    answerRaw(httpReply(status, body, contentType));
}

void LoopbackServer::refuse()
{
    close();
}

void LoopbackServer::accept()
{
    if (!isListening())
        listen(QHostAddress::LocalHost, m_port);
}

QUrl LoopbackServer::url(const QString &path) const
{
    return QUrl(QStringLiteral("http://127.0.0.1:%1%2").arg(m_port).arg(path));
}

void LoopbackServer::onConnection()
{
    while (QTcpSocket *socket = nextPendingConnection()) {
        if (m_onlyFrom && socket->peerAddress() != *m_onlyFrom) {
            ++m_strangers;
            socket->abort();
            socket->deleteLater();
            continue;
        }
        auto buffer = std::make_shared<QByteArray>();
        connect(socket, &QTcpSocket::readyRead, socket, [this, socket, buffer] {
            buffer->append(socket->readAll());
            const qsizetype headEnd = buffer->indexOf("\r\n\r\n");
            if (headEnd < 0)
                return;
            Request request;
            const QList<QByteArray> lines = buffer->left(headEnd).split('\n');
            request.line = lines.value(0).trimmed();
            qsizetype length = 0;
            for (qsizetype i = 1; i < lines.size(); ++i) {
                const qsizetype colon = lines[i].indexOf(':');
                if (colon < 0)
                    continue;
                request.headers.append({lines[i].left(colon).trimmed(), lines[i].mid(colon + 1).trimmed()});
                if (request.headers.last().first.compare("Content-Length", Qt::CaseInsensitive) == 0)
                    length = request.headers.last().second.toLongLong();
            }
            if (buffer->size() < headEnd + 4 + length)
                return; // the body is still coming
            request.body = buffer->mid(headEnd + 4, length);
            m_fullRequests.append(request);
            ++m_requests;
            const QByteArray requestLine = request.line;
            m_requestLines.append(requestLine);
            buffer->clear();
            if (m_stall)
                return;
            const QByteArray path = requestLine.split(' ').value(1);
            const QByteArray reply = m_responder ? m_responder(request)
                : m_madeByPath.contains(path)    ? m_madeByPath.value(path)()
                                                 : m_byPath.value(path, m_raw);
            if (m_dripMs > 0) {
                auto *timer = new QTimer(socket);
                auto sent = std::make_shared<qsizetype>(0);
                connect(timer, &QTimer::timeout, socket, [socket, reply, sent] {
                    if (*sent < reply.size())
                        socket->write(reply.mid((*sent)++, 1));
                    else
                        socket->disconnectFromHost();
                });
                timer->start(m_dripMs);
                return;
            }
            socket->write(reply);
            socket->disconnectFromHost();
        });
        connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
    }
}
