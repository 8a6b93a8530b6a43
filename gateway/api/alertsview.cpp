#include "gateway/api/alertsview.h"
#include "gateway/watch/rulebook.h"
#include "gateway/watch/rulesfile.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

namespace Gateway {

namespace {
QString stateName(RuleState::State state)
{
    switch (state) {
    case RuleState::State::Inactive: return QStringLiteral("inactive");
    case RuleState::State::Pending: return QStringLiteral("pending");
    case RuleState::State::Firing: return QStringLiteral("firing");
    case RuleState::State::Unknown: return QStringLiteral("unknown");
    }
    return QString();
}
} // namespace

QByteArray alertsJson(const RuleBook &book, const std::vector<ReceiverReport> &receivers, const QDateTime &wallNow,
                      qint64 nowMs, PushesReport pushesReport, const QString &unknownAlertReceiver)
{
    const auto iso = [&](qint64 ms) { return wallNow.addMSecs(ms - nowMs).toUTC().toString(Qt::ISODateWithMs); };
    QJsonArray rules;
    for (const RuleBook::Report &r : book.report(nowMs)) {
        QJsonObject o {{"name", r.name},
                       {"state", stateName(r.state)},
                       {"since", iso(r.sinceMs)},
                       {"text", r.text},
                       {"markets", QJsonArray::fromStringList(r.markets)}};
        if (r.firingSinceMs)
            o.insert("firingSince", iso(*r.firingSinceMs));
        if (r.state == RuleState::State::Unknown)
            o.insert("reason", r.reason);
        // A receiver its push names that the file lacks: watched, pushed nowhere there.
        if (!r.missingReceivers.isEmpty()) {
            QStringList why;
            for (const QString &name : r.missingReceivers)
                why << missingReceiverText(name);
            o.insert("missingReceivers", QJsonArray::fromStringList(r.missingReceivers));
            o.insert("pushError", why.join(QStringLiteral("; ")));
        }
        rules.append(o);
    }
    QJsonArray log;
    for (const RuleBook::LogEntry &e : book.log())
        log.append(QJsonObject {{"rule", e.rule},
                                {"start", iso(e.startMs)},
                                {"end", e.endMs ? QJsonValue(iso(*e.endMs)) : QJsonValue()},
                                {"text", e.text}});
    const RulesError *error = book.fileError();
    QJsonObject file {{"error", error ? QJsonValue(error->text()) : QJsonValue()}};
    // Its line and reason apart, for the page's own words around them.
    if (error)
        file.insert("mistake", QJsonObject {{"line", error->line}, {"reason", error->reason}});
    // Each receiver by its name, with how its last push fared: when, and the service's answer if it refused.
    QJsonArray pushes;
    for (const ReceiverReport &r : receivers) {
        QJsonObject o {{"name", r.name}, {"kind", r.kind}};
        if (r.when)
            o.insert("last", QJsonObject {{"time", r.when->toUTC().toString(Qt::ISODateWithMs)},
                                          {"ok", r.ok},
                                          {"event", r.event},
                                          {"reason", r.ok ? QJsonValue() : QJsonValue(r.reason)}});
        pushes.append(o);
    }
    const QJsonObject mode {{"simulated", pushesReport.simulated}, {"withheld", pushesReport.withheld}};
    QJsonObject root {{"rules", rules}, {"log", log}, {"file", file}, {"receivers", pushes}, {"pushes", mode}};
    // The service's own push, when it names a receiver the file lacks (a name, never an address).
    QJsonObject alertUrl {{"error", QJsonValue()}};
    if (!unknownAlertReceiver.isEmpty()) {
        alertUrl.insert("error",
                        QStringLiteral("--alert-url names no receiver \"%1\" of the rules file: alerts are "
                                       "pushed nowhere")
                            .arg(unknownAlertReceiver));
        alertUrl.insert("receiver", unknownAlertReceiver);
    }
    root.insert("alertUrl", alertUrl);
    return QJsonDocument(root).toJson(QJsonDocument::Compact);
}

QByteArray alertsWithPath(const QByteArray &alerts, const QString &rulesPath)
{
    QJsonObject root = QJsonDocument::fromJson(alerts).object();
    QJsonObject file = root.value("file").toObject();
    file.insert("path", rulesPath);
    root.insert("file", file);
    return QJsonDocument(root).toJson(QJsonDocument::Compact);
}

} // namespace Gateway
