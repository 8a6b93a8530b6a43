#pragma once
#include "gateway/front/answer.h"

#include <QJsonObject>
#include <optional>

namespace Gateway {

// What the API's routes share of JSON over HTTP: an answer with a JSON
// object, and a request's body taken only as JSON (a form, or text a page
// of another site may send without asking, is not).
Answer jsonAnswer(unsigned status, const QJsonObject &body);
bool isJsonBody(const Request &request);
// The body's JSON object; nothing when it is not JSON or not an object.
std::optional<QJsonObject> jsonObjectOf(const Request &request);

} // namespace Gateway
