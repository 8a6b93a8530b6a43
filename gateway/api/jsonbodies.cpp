#include "gateway/api/jsonbodies.h"

#include <QJsonDocument>

namespace Gateway {

Answer jsonAnswer(unsigned status, const QJsonObject &body)
{
    Answer a;
    a.status = status;
    a.body = QJsonDocument(body).toJson(QJsonDocument::Compact);
    return a;
}

bool isJsonBody(const Request &request)
{
    return request.header("Content-Type").split(';').value(0).trimmed().toLower() == "application/json";
}

std::optional<QJsonObject> jsonObjectOf(const Request &request)
{
    if (!isJsonBody(request))
        return std::nullopt;
    const QJsonDocument d = QJsonDocument::fromJson(request.body);
    return d.isObject() ? std::optional<QJsonObject>(d.object()) : std::nullopt;
}

} // namespace Gateway
