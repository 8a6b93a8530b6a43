// What GET /rules says of the fields the page's form offers: the rules' kinds and
// fields from their table, and the receivers' kinds and fields from push/.
#include "gateway/api/rulesjson.h"
#include "gateway/watch/rulefields.h"
#include "push/kind.h"
#include "push/receiverfields.h"

namespace Gateway {

namespace {
const char *valueName(FieldValue value)
{
    switch (value) {
    case FieldValue::Text: return "text";
    case FieldValue::Number: return "number";
    case FieldValue::Duration: return "duration";
    case FieldValue::Direction: return "direction";
    case FieldValue::Market: return "market";
    case FieldValue::MarketPair: return "markets";
    case FieldValue::Pushes: return "pushes";
    case FieldValue::Prices: return "prices";
    }
    return "";
}

// The kinds of receiver, in the order the page offers them: each with its
// label and hint, and which of the rules file's fields besides the address
// it takes (a signing secret, a chat).
QJsonArray receiverKindsJson()
{
    QJsonArray kinds;
    for (const Push::Kind &k : Push::receiverKinds())
        kinds.append(QJsonObject {{"name", k.name},
                                  {"label", QString::fromUtf8(k.label)},
                                  {"hint", QString::fromUtf8(k.hint)},
                                  {"secret", k.signs},
                                  {"chat", k.needsChat}});
    return kinds;
}
const char *receiverValueName(Push::ReceiverValue value)
{
    switch (value) {
    case Push::ReceiverValue::KindName: return "kind";
    case Push::ReceiverValue::Address: return "url";
    case Push::ReceiverValue::Text: return "text";
    }
    return "";
}

// The fields of a receiver, in the order the file writes them: each with
// the kinds that take it, whether it is secret, and the page's words.
QJsonArray receiverFieldsJson()
{
    QJsonArray fields;
    for (const Push::ReceiverField &f : Push::receiverFields()) {
        QJsonArray takenBy;
        for (const Push::Kind &k : Push::receiverKinds())
            if (f.takenBy(k))
                takenBy.append(k.name);
        fields.append(QJsonObject {{"name", f.name},
                                   {"value", receiverValueName(f.value)},
                                   {"kinds", takenBy},
                                   {"secret", f.secret},
                                   {"label", QString::fromUtf8(f.label)},
                                   {"hint", f.hint ? QJsonValue(QString::fromUtf8(f.hint)) : QJsonValue()}});
    }
    return fields;
}
} // namespace

QJsonObject ruleFieldsJson()
{
    QJsonArray kinds;
    for (const RuleKindName &k : ruleKinds())
        kinds.append(QJsonObject {{"name", k.name}, {"label", k.label}});
    QJsonArray fields;
    for (const RuleField &f : ruleFields()) {
        QJsonArray takenBy;
        for (const RuleKindName &k : ruleKinds())
            if (f.takenBy(k.kind))
                takenBy.append(k.name);
        QJsonObject field {{"name", f.name},
                           {"value", valueName(f.value)},
                           {"kinds", takenBy},
                           {"default", f.fallback ? QJsonValue(f.fallback) : QJsonValue()},
                           {"label", f.label}};
        if (f.hint)
            field.insert("hint", f.hint);
        if (!f.choices.empty()) {
            // The page offers the default first.
            QJsonArray choices;
            for (const FieldChoice &c : f.choices) {
                const QJsonObject choice {{"value", c.value}, {"label", c.label}};
                if (f.fallback && qstrcmp(c.value, f.fallback) == 0)
                    choices.prepend(choice);
                else
                    choices.append(choice);
            }
            field.insert("choices", choices);
        }
        if (f.tellsKind)
            field.insert("tellsKind", true);
        fields.append(field);
    }
    return {{"kinds", kinds},
            {"fields", fields},
            {"receiverKinds", receiverKindsJson()},
            {"receiverFields", receiverFieldsJson()}};
}

} // namespace Gateway
