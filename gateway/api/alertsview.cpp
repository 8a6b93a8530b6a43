#include "gateway/api/alertsview.h"
#include "gateway/watch/answers.h"
#include "gateway/watch/rulebook.h"
#include "gateway/watch/rulesfile.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

namespace Gateway {

namespace {
QDateTime wallAt(qint64 ms)
{
    return QDateTime::fromMSecsSinceEpoch(ms, Qt::UTC);
}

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

// The file's mistake as anyone may read it: its line and what is wrong there
// in words of the service's own. The parser's words may quote the file (a
// number, a push topic, a secret), and the file is the user's alone.
QString plainReason(const RulesError &error)
{
    if (error.line <= 0)
        return QStringLiteral("无法读取规则文件，或它大于 1 MiB");
    if (error.syntax)
        return QStringLiteral("不是正确的 TOML 写法");
    if (error.rule >= 0)
        return QStringLiteral("第 %1 条规则写得不对").arg(error.rule + 1);
    if (error.field == QLatin1String("push"))
        return QStringLiteral("push 应是接收方的名字，或 http:// 或 https:// 地址");
    if (error.field == QLatin1String("fees"))
        return QStringLiteral("手续费（[fees]）写得不对");
    if (!error.field.isEmpty())
        return QStringLiteral("接收方（[receiver.名字]）写得不对");
    return QStringLiteral("有不认识的设置，或规则不是 [[rule]] 表");
}

// /alerts' "file": the mistake's text as error, its line and reason apart, for the page's own words around them.
QJsonObject fileReport(const RulesError *error)
{
    QJsonObject file {{"error", error ? QJsonValue(error->text()) : QJsonValue()}};
    if (error)
        file.insert("mistake", QJsonObject {{"line", error->line}, {"reason", error->reason}});
    return file;
}
} // namespace

std::optional<RulesError> plainMistake(const RulesError *error)
{
    if (!error)
        return std::nullopt;
    return RulesError {error->line, plainReason(*error)};
}

QByteArray alertsJson(const RuleBook &book, const std::vector<ReceiverReport> &receivers, const QDateTime &wallNow,
                      qint64 nowMs, PushesReport pushesReport, const QString &unknownAlertReceiver,
                      const AnswersReport &answers)
{
    const auto iso = [&](qint64 ms) { return wallNow.addMSecs(ms - nowMs).toUTC().toString(Qt::ISODateWithMs); };
    const auto wallIso
        = [](qint64 ms) { return QDateTime::fromMSecsSinceEpoch(ms, Qt::UTC).toString(Qt::ISODateWithMs); };
    const qint64 wallNowMs = wallNow.toMSecsSinceEpoch();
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
        if (const AlertStore::Answer *a = answers.answers ? answers.answers->of(r.name) : nullptr) {
            const std::optional<qint64> onset = answers.onsetOf ? answers.onsetOf(r.name) : std::nullopt;
            if (onset && a->acknowledgedOnsetMs == onset)
                o.insert("acknowledged",
                         QJsonObject {{"at", wallIso(a->acknowledgedAtMs)},
                                      {"from", a->acknowledgedFrom},
                                      {"fromText", answerSourceText(a->acknowledgedFrom)}});
            if (a->snoozedUntilMs && *a->snoozedUntilMs > wallNowMs)
                o.insert("snoozed",
                         QJsonObject {{"until", wallIso(*a->snoozedUntilMs)},
                                      {"untilText", snoozeEndText(wallAt(*a->snoozedUntilMs), wallNow)},
                                      {"at", wallIso(a->snoozedAtMs)},
                                      {"from", a->snoozedFrom},
                                      {"fromText", answerSourceText(a->snoozedFrom)}});
            else if (a->liftedAtMs)
                o.insert("lifted", QJsonObject {{"at", wallIso(*a->liftedAtMs)}, {"from", a->liftedFrom}});
            if (onset && a->escalations > 0)
                o.insert("escalations", a->escalations);
        }
        // A receiver its push names that the file lacks: watched, pushed nowhere there.
        if (!r.missingReceivers.isEmpty()) {
            o.insert("pushMissing", int(r.missingReceivers.size()));
            o.insert("pushError",
                     QStringLiteral("push names %1 receiver(s) the rules file has not: nothing goes there")
                         .arg(r.missingReceivers.size()));
        }
        rules.append(o);
    }
    QJsonArray log;
    for (const RuleBook::LogEntry &e : book.log())
        log.append(QJsonObject {{"rule", e.rule},
                                {"start", iso(e.startMs)},
                                {"end", e.endMs ? QJsonValue(iso(*e.endMs)) : QJsonValue()},
                                {"text", e.text}});
    QJsonArray answered;
    if (answers.answers)
        for (const AlertStore::AnswerRow &row : answers.answers->log(200))
            answered.append(QJsonObject {{"rule", row.rule},
                                         {"time", wallIso(row.atMs)},
                                         {"what", row.what},
                                         {"from", row.from},
                                         {"until", row.untilMs ? QJsonValue(wallIso(*row.untilMs)) : QJsonValue()}});
    const std::optional<RulesError> plain = plainMistake(book.fileError());
    const QJsonObject file = fileReport(plain ? &*plain : nullptr);
    // Each receiver by its name, with how its last push fared: when, and the service's answer if it refused.
    QJsonArray pushes;
    for (const ReceiverReport &r : receivers) {
        QJsonObject o {{"name", r.name}, {"kind", r.kind}};
        if (r.when)
            o.insert("last",
                     QJsonObject {{"time", r.when->toUTC().toString(Qt::ISODateWithMs)},
                                  {"ok", r.ok},
                                  {"event", r.event},
                                  {"reason", r.ok ? QJsonValue() : QJsonValue(r.reason)}});
        pushes.append(o);
    }
    const QJsonObject mode {{"simulated", pushesReport.simulated}, {"withheld", pushesReport.withheld}};
    QJsonObject root {{"rules", rules}, {"log", log},          {"answers", answered},
                      {"file", file},   {"receivers", pushes}, {"pushes", mode}};
    // The service's own push, when it names a receiver the file lacks (a name, never an address).
    QJsonObject alertUrl {{"error", QJsonValue()}};
    if (!unknownAlertReceiver.isEmpty()) {
        alertUrl.insert("error",
                        QStringLiteral("--alert-url names a receiver the rules file has not: alerts are "
                                       "pushed nowhere"));
    }
    root.insert("alertUrl", alertUrl);
    return QJsonDocument(root).toJson(QJsonDocument::Compact);
}

OwnersWords ownersWords(const RuleBook &book, qint64 nowMs, const QString &unknownAlertReceiver)
{
    OwnersWords words;
    if (const RulesError *mistake = book.fileError())
        words.mistake = *mistake;
    for (const RuleBook::Report &r : book.report(nowMs))
        if (!r.missingReceivers.isEmpty())
            words.missingReceivers[r.name] = r.missingReceivers;
    words.alertUrlReceiver = unknownAlertReceiver;
    return words;
}

QByteArray alertsWithPath(const QByteArray &alerts, const QString &rulesPath, const OwnersWords &words)
{
    QJsonObject root = QJsonDocument::fromJson(alerts).object();
    QJsonObject file = root.value("file").toObject();
    // The parser's own words, for the same mistake as the one said to all (the file may have changed since).
    const QJsonObject said = file.value("mistake").toObject();
    if (words.mistake && !said.isEmpty() && said.value("line").toInt() == words.mistake->line) {
        const QJsonObject full = fileReport(&*words.mistake);
        file.insert("error", full.value("error"));
        file.insert("mistake", full.value("mistake"));
    }
    file.insert("path", rulesPath);
    root.insert("file", file);
    // The receivers' names, where the rules said to all have them missing (the same rules: by name and count).
    QJsonArray rules = root.value("rules").toArray();
    for (qsizetype i = 0; i < rules.size(); ++i) {
        QJsonObject rule = rules.at(i).toObject();
        const auto names = words.missingReceivers.find(rule.value("name").toString());
        if (names == words.missingReceivers.end() || rule.value("pushMissing").toInt() != names->second.size())
            continue;
        QStringList why;
        for (const QString &name : names->second)
            why << missingReceiverText(name);
        rule.insert("missingReceivers", QJsonArray::fromStringList(names->second));
        rule.insert("pushError", why.join(QStringLiteral("; ")));
        rules.replace(i, rule);
    }
    root.insert("rules", rules);
    QJsonObject alertUrl = root.value("alertUrl").toObject();
    if (alertUrl.value("error").isString() && !words.alertUrlReceiver.isEmpty()) {
        alertUrl.insert("error",
                        QStringLiteral("--alert-url names no receiver \"%1\" of the rules file: alerts are "
                                       "pushed nowhere")
                            .arg(words.alertUrlReceiver));
        alertUrl.insert("receiver", words.alertUrlReceiver);
        root.insert("alertUrl", alertUrl);
    }
    return QJsonDocument(root).toJson(QJsonDocument::Compact);
}

} // namespace Gateway
