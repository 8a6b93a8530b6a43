#include "gateway/service/pushtest.h"
#include "push/alertpush.h"
#include "gateway/delivery/alertdelivery.h"
#include "gateway/watch/rulesfile.h"

#include <QEventLoop>

namespace Gateway {

PushTestResult testPush(const QString &rulesPath, const QString &name, const QUrl &page, Proxies::ProxyRoutes *routes,
                        bool demo)
{
    const std::variant<RuleSet, RulesError> rules = readRulesFile(rulesPath);
    if (const RulesError *error = std::get_if<RulesError>(&rules))
        return {false, QStringLiteral("%1: %2").arg(rulesPath, error->text())};
    const Push::Receivers &receivers = std::get<RuleSet>(rules).receivers;
    const auto found = receivers.find(name);
    if (found == receivers.end()) {
        QStringList names;
        for (const auto &[known, receiver] : receivers)
            names << known;
        return {false, QStringLiteral("%1 has no receiver \"%2\" (%3)")
                           .arg(rulesPath, name.left(40),
                                names.isEmpty() ? QStringLiteral("it has none: [receiver.NAME] with its kind and url")
                                                : QStringLiteral("it has %1").arg(names.join(", ")))};
    }
    const Push::Receiver &receiver = found->second;
    Push::AlertPush::Limits limits;
    limits.attempts = 2; // a second only when asked at once (signed again by the service's clock)
    limits.firstRetry = std::chrono::milliseconds(0);
    Push::AlertPush push(receiver, limits);
    push.setProxyRoutes(routes);
    push.warn = [](const QString &) {}; // said below, once
    QEventLoop loop;
    QObject::connect(&push, &Push::AlertPush::settled, &loop, &QEventLoop::quit);
    push.send(AlertDelivery::testMessage(name, page, demo));
    loop.exec();
    const QString target = QStringLiteral("%1 (%2)").arg(name, QLatin1String(Push::kindName(receiver.kind)));
    const std::optional<Push::AlertPush::Result> &last = push.lastResult();
    if (last && last->ok)
        return {true, QStringLiteral("the test message reached %1").arg(target)};
    return {false, QStringLiteral("%1 did not take the test message: %2")
                       .arg(target, last ? last->reason : QStringLiteral("no answer"))};
}

} // namespace Gateway
