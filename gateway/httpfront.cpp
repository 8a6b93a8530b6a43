#include "httpfront.h"
#include "gateway.h"

#include <QHttpServer>
#include <QHttpServerRequest>
#include <QHttpServerResponse>

HttpFront::HttpFront(QuoteGateway *gateway, QObject *parent)
    : QObject(parent), m_gateway(gateway), m_server(new QHttpServer(this))
{
    using Status = QHttpServerResponder::StatusCode;
    m_server->route("/bitcoin/bitcurrent", QHttpServerRequest::Method::Get, [this] {
        if (const std::optional<QByteArray> doc = m_gateway->document())
            return QHttpServerResponse("application/json", *doc);
        // Better no answer than an empty or stale one: the program then reports a network failure.
        return QHttpServerResponse("application/json", R"({"error":"no fresh quote"})", Status::ServiceUnavailable);
    });
    m_server->route("/status", QHttpServerRequest::Method::Get,
                    [this] { return QHttpServerResponse("application/json", m_gateway->statusJson()); });
    m_server->afterRequest([](QHttpServerResponse &&response) {
        response.setHeader("Cache-Control", "no-store");
        return std::move(response);
    });
}

HttpFront::~HttpFront() = default;

quint16 HttpFront::listen(const QHostAddress &address, quint16 port)
{
    return m_server->listen(address, port);
}
