#include "gateway/api/receiversapi.h"
#include "gateway/api/jsonbodies.h"
#include "common/clock.h"
#include "gateway/watch/rulesfile.h"

#include <QDateTime>
#include <QJsonObject>

namespace Gateway {

namespace {
Answer test(const Request &request, const QString &rulesPath, const RuleBook &book,
            const std::function<void(const Push::Receiver &)> &sendTest)
{
    if (!isJsonBody(request))
        return errorAnswer(415, "the body is application/json");
    const std::optional<QJsonObject> body = jsonObjectOf(request);
    const QString name = body ? body->value("receiver").toString() : QString();
    if (name.isEmpty())
        return errorAnswer(400, "the body is {\"receiver\": \"its name\"}");
    // The file as it is now: the page may have just written the receiver.
    const std::variant<RuleSet, RulesError> rules = readRulesText(readRulesFileText(rulesPath), book.lastRead().get());
    if (const RulesError *error = std::get_if<RulesError>(&rules))
        return jsonAnswer(
            409, {{"error", QStringLiteral("the rules file has a mistake (%1): mend it first").arg(error->text())}});
    const Push::Receivers &receivers = std::get<RuleSet>(rules).receivers;
    const auto found = receivers.find(name);
    if (found == receivers.end())
        return jsonAnswer(404, {{"error", QStringLiteral("the rules file has no receiver \"%1\"").arg(name.left(40))}});
    sendTest(found->second);
    return jsonAnswer(202, {{"receiver", name}, {"asked", Common::Clock::wallUtc().toString(Qt::ISODateWithMs)}});
}
} // namespace

void addReceiverRoutes(RouteTable &routes, const QString &rulesPath, const OwnerKey &key, const RuleBook &book,
                       std::function<void(const Push::Receiver &)> sendTest)
{
    routes.add(
        "/receivers/test",
        [rulesPath, key, &book, sendTest](const Request &request, bool) -> Reply {
            if (const std::optional<Answer> refused = key.refusal(request))
                return *refused;
            return test(request, rulesPath, book, sendTest);
        },
        "POST", [key](const Request &head) { return key.refusal(head); });
}

} // namespace Gateway
