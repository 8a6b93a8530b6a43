#include "gateway/api/answersapi.h"
#include "gateway/api/jsonbodies.h"
#include "common/clock.h"
#include "gateway/watch/answers.h"

#include <QJsonObject>

namespace Gateway {

namespace {
// What the body asks, or why it cannot be done.
std::variant<AnswerAsked, Answer> asked(const Request &request, AnswerAsked::What what)
{
    if (!isJsonBody(request))
        return errorAnswer(415, "the body is application/json");
    const std::optional<QJsonObject> body = jsonObjectOf(request);
    AnswerAsked a;
    a.what = what;
    a.rule = body ? body->value("rule").toString() : QString();
    if (a.rule.isEmpty())
        return jsonAnswer(400, {{"error", "the body names the rule: {\"rule\": \"its name\"}"}});
    if (what == AnswerAsked::What::Acknowledge)
        return a;
    if (body->value("lift").toBool()) {
        a.what = AnswerAsked::What::Lift;
        return a;
    }
    const QDateTime now = Common::Clock::wallUtc();
    if (body->contains("for")) {
        const std::optional<SnoozeLength> length = snoozeLengthNamed(body->value("for").toString());
        if (!length)
            return jsonAnswer(400, {{"error", "\"for\" is \"15m\", \"1h\", \"4h\" or \"morning\""}});
        a.until = snoozeEnd(*length, now);
        return a;
    }
    if (!body->contains("until"))
        return jsonAnswer(400, {{"error", "the body gives \"for\", \"until\" or \"lift\": true"}});
    const std::variant<QDateTime, QString> until = snoozeEndGiven(body->value("until").toString(), now);
    if (const QString *why = std::get_if<QString>(&until))
        return jsonAnswer(400, {{"error", *why}});
    a.until = std::get<QDateTime>(until);
    return a;
}

void addRoute(RouteTable &routes, const QByteArray &path, AnswerAsked::What what, const OwnerKey &key,
              const std::function<void(const AnswerAsked &, AnswerDone)> &act)
{
    routes.add(
        path,
        [key, what, act](const Request &request, bool) -> Reply {
            if (const std::optional<Answer> refused = key.refusal(request))
                return *refused;
            std::variant<AnswerAsked, Answer> a = asked(request, what);
            if (const Answer *refused = std::get_if<Answer>(&a))
                return *refused;
            const AnswerAsked ask = std::get<AnswerAsked>(a);
            auto later = std::make_shared<LaterAnswer>();
            act(ask, [later, ask](int status, const QString &text) {
                QJsonObject body {{"rule", ask.rule}, {status < 300 ? "text" : "error", text}};
                if (ask.what == AnswerAsked::What::Snooze && status < 300)
                    body.insert("until", ask.until.toUTC().toString(Qt::ISODateWithMs));
                later->give(jsonAnswer(unsigned(status), body));
            });
            return Reply::answeredLater(later);
        },
        "POST", [key](const Request &head) { return key.refusal(head); });
}
} // namespace

void addAnswerRoutes(RouteTable &routes, const OwnerKey &key,
                     std::function<void(const AnswerAsked &asked, AnswerDone done)> act)
{
    addRoute(routes, "/alerts/acknowledge", AnswerAsked::What::Acknowledge, key, act);
    addRoute(routes, "/alerts/snooze", AnswerAsked::What::Snooze, key, act);
}

} // namespace Gateway
