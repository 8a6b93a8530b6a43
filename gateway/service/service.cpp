#include "gateway/service/service.h"
#include "gateway/service/partsettings.h"
#include "common/clock.h"
#include "proxies/proxies.h"
#include "gateway/api/alertsview.h"
#include "gateway/api/historyroutes.h"
#include "gateway/api/ownerapi.h"
#include "gateway/api/receiversapi.h"
#include "gateway/api/rulesapi.h"
#include "gateway/api/statusview.h"
#include "gateway/delivery/alertdelivery.h"
#include "gateway/front/httpfront.h"
#include "gateway/front/page.h"
#include "gateway/history/markethistory.h"
#include "gateway/api/previewapi.h"
#include "gateway/api/answersapi.h"
#include "gateway/delivery/alertanswering.h"
#include "gateway/service/paths.h"
#include "gateway/sources/demosource.h"
#include "gateway/sources/livesource.h"
#include "gateway/watch/rulebook.h"
#include "gateway/watch/rulesfilefollower.h"

#include <QJsonDocument>
#include <cstdio>

namespace Gateway {

namespace {
void say(const QString &text)
{
    std::fprintf(stderr, "tikvora-quoted: %s\n", qPrintable(text));
}
} // namespace

std::unique_ptr<QuoteSource> Service::makeSource(const Options &options, Proxies::ProxyRoutes *routes)
{
    if (options.demo)
        return std::make_unique<DemoSource>(demoSourceSettings(options));
    LiveSource::Settings settings = liveSourceSettings(options);
    settings.proxyRoutes = routes;
    return std::make_unique<LiveSource>(settings);
}

Service::Service(std::unique_ptr<QuoteSource> source, const Options &options, std::optional<OwnerKey> key,
                 FrontLimits limits, QObject *parent)
    : ServedViews(parent), m_options(options), m_key(std::move(key)), m_source(std::move(source)),
      m_history(new MarketHistory(this)), m_rules(new RuleBook(rulesPath(options), say, this)),
      m_rulesFile(new RulesFileFollower(rulesPath(options), this)),
      m_delivery(
          new AlertDelivery({options.alertUrl, options.notifications, options.demo, !options.demo || options.demoPush,
                             shownNotificationsPath(options), options.outsideUrl},
                            this)),
      m_answering(new AlertAnswering(*m_delivery, {!options.demo || options.demoPush, {}}, this)),
      m_preview(std::make_unique<PreviewApi>(
          *m_history, [this] { return m_rules->lastRead(); }, m_key ? &*m_key : nullptr, limits.previewDeadline,
          qint64(options.staleSeconds) * 1000)),
      m_historyApi(std::make_unique<HistoryApi>(*m_history)), m_limits(limits)
{
    connect(m_source.get(), &QuoteSource::changed, this, &ServedViews::changed);
    connect(m_source.get(), &QuoteSource::marketsServed, this, &Service::serve);
    connect(m_rulesFile, &RulesFileFollower::read, m_rules, &RuleBook::takeFile);
    // Each notice through what the user answered to it, to its delivery.
    connect(m_rules, &RuleBook::notice, m_answering, &AlertAnswering::take);
    connect(m_rules, &RuleBook::resumedFiring, m_answering, &AlertAnswering::resume);
    connect(m_answering, &AlertAnswering::changed, this, &ServedViews::alertsChanged);
    m_answering->escalationOf = [this](const QString &name) -> std::optional<AlertAnswering::Escalation> {
        const Rule *rule = m_rules->rule(name);
        if (!rule || !rule->escalateAfter)
            return std::nullopt;
        return AlertAnswering::Escalation {*rule->escalateAfter, rule->escalateEvery, rule->escalateTo};
    };
    connect(m_rules, &RuleBook::changed, this, &ServedViews::alertsChanged);
    // At every read of the rules file: --alert-url's receiver said if the file lacks it, the delivery given
    // the file's receivers, and the pushes to receivers and addresses it no longer has gone.
    connect(m_rules, &RuleBook::taken, this, [this] {
        sayUnknownAlertReceiver();
        m_delivery->takeReceivers(m_rules->receivers(), m_rules->pushAddresses());
        if (!m_rules->fileError())
            m_delivery->sendKept(); // once, before any new alert
        QStringList names;
        for (const RuleBook::Report &r : m_rules->report(Common::Clock::sinceBootMs()))
            names << r.name;
        m_answering->rulesTaken(names, m_rules->receivers(), !m_rules->fileError());
        emit alertsChanged();
    });
    m_delivery->warn = say;
    connect(m_delivery, &AlertDelivery::settled, this, &ServedViews::alertsChanged);
    addRoutes();
}

Service::~Service() = default;

void Service::setProxyRoutes(std::unique_ptr<Proxies::ProxyRoutes> routes)
{
    m_proxyRoutes = std::move(routes);
    m_delivery->setProxyRoutes(m_proxyRoutes.get());
}

void Service::addRoutes()
{
    // What the front publishes (it serves only once it listens, and is made then).
    m_routes.add("/bitcoin/bitcurrent", [this](const Request &r, bool waited) { return m_front->document(r, waited); });
    m_routes.add("/status", [this](const Request &r, bool waited) {
        Reply reply = m_front->status(waited);
        // The history's file is in the user's home: its path for the owner alone.
        if (reply.kind == Reply::Kind::Answer && reply.answer.status == 200 && m_key && !m_key->refusal(r))
            reply.answer.body
                = statusWithHistoryPath(reply.answer.body, m_options.history ? historyStorePath(m_options) : QString());
        return reply;
    });
    m_routes.add("/alerts", [this](const Request &r, bool waited) {
        Reply reply = m_front->alerts(waited);
        // Where the rules are kept names the user's home: for the owner alone.
        // So are the parser's words for its mistake, which may quote it.
        if (reply.kind == Reply::Kind::Answer && reply.answer.status == 200 && m_key && !m_key->refusal(r)) {
            std::shared_ptr<const OwnersWords> words;
            {
                QMutexLocker locked(&m_mistakeLock);
                words = m_ownersWords;
            }
            reply.answer.body = alertsWithPath(reply.answer.body, rulesPath(m_options), words ? *words : OwnersWords());
        }
        return reply;
    });
    m_routes.add("/events", [this](const Request &r, bool) { return m_front->events(r); });
    addPageRoutes(m_routes);
    m_historyApi->addRoutes(m_routes);
    m_preview->addRoutes(m_routes);
    if (m_key) {
        addOwnerRoutes(m_routes, *m_key);
        addRulesRoutes(m_routes, rulesPath(m_options), *m_key, *m_rules, say);
        // Asked on the server's thread, sent from this one.
        // Asked on the server's thread, answered on this one.
        addAnswerRoutes(m_routes, *m_key, [answering = m_answering](const AnswerAsked &asked, AnswerDone done) {
            QMetaObject::invokeMethod(
                answering,
                [answering, asked, done] {
                    const AlertAnswering::Result r = asked.what == AnswerAsked::What::Acknowledge
                        ? answering->acknowledge(asked.rule, QStringLiteral("page"))
                        : asked.what == AnswerAsked::What::Lift
                        ? answering->lift(asked.rule, QStringLiteral("page"))
                        : answering->snooze(asked.rule, asked.until, QStringLiteral("page"));
                    done(r.status, r.text);
                },
                Qt::QueuedConnection);
        });
        addReceiverRoutes(m_routes, rulesPath(m_options), *m_key, *m_rules, [delivery = m_delivery](const Push::Receiver &r) {
            QMetaObject::invokeMethod(
                delivery, [delivery, r] { delivery->test(r); }, Qt::QueuedConnection);
        });
    }
}

quint16 Service::listen()
{
    if (m_port != 0)
        return m_port;
    if (!m_front)
        m_front = std::make_unique<HttpFront>(this, m_routes, nullptr, m_limits);
    m_port = m_front->listen(m_options.address, m_options.port, m_options.hostName);
    // An alert's push opens the page.
    if (m_port != 0)
        m_delivery->setPage(pageAddress(m_options, m_port));
    return m_port;
}

void Service::start()
{
    if (m_options.history)
        m_history->keep(std::make_unique<HistoryStore>(historyStoreSettings(m_options)));
    auto store = std::make_unique<AlertStore>(alertStorePath(m_options), say);
    m_answering->keep(store.get()); // the rule book's, which lives as long
    m_delivery->keep(store.get());
    m_rules->keep(std::move(store));
    removeStaleRulesFiles(rulesPath(m_options), say);
    m_rulesFile->readNow(); // says what is amiss in it
    m_source->start();
}

void Service::stop()
{
    m_source->stop();
    m_history->flush(true);
}

void Service::readRulesAgain()
{
    m_rulesFile->readNow(true);
}

void Service::serve(const ServedMarkets &served)
{
    bool sameMarkets = m_servedNames.size() == qsizetype(served.markets.size());
    for (size_t i = 0; sameMarkets && i < served.markets.size(); ++i)
        sameMarkets = m_servedNames[qsizetype(i)] == served.markets[i].name;
    if (!sameMarkets) {
        m_servedNames.clear();
        m_servedPricesByName.clear();
        m_servedSlots.clear();
        for (const ServedMarket &m : served.markets) {
            m_servedNames << m.name;
            m_servedSlots.push_back(&m_servedPricesByName[m.name]);
        }
        m_historyKnowsNames = false;
    }
    // What is served, and only while it is: a stale market leaves a gap in the history.
    if (served.rate) {
        if (!m_historyKnowsNames)
            m_history->setMarkets(m_servedNames);
        m_historyKnowsNames = true;
        m_servedPrices.clear();
        for (const ServedMarket &m : served.markets)
            if (m.dollars)
                m_servedPrices.push_back({m.name, *m.dollars, m.bid, m.ask});
        m_history->record(served.timeMs, m_servedPrices, *served.rate);
    }
    for (size_t i = 0; i < served.markets.size(); ++i) {
        const ServedMarket &m = served.markets[i];
        *m_servedSlots[i] = servedPrice(m.dollars, m.yuan, m.bidYuan, m.askYuan);
    }
    m_rules->observe(m_servedPricesByName, Common::Clock::sinceBootMs());
    m_answering->tick();
}

ServedViews::Document Service::document() const
{
    const QuoteSource::Document d = m_source->document();
    return {d.body, d.unavailable, d.validUntilMs};
}

QByteArray Service::status() const
{
    QJsonObject status = m_source->status();
    status.insert("history", historyStatusJson(m_history->status()));
    // The way the service's own push goes (the address itself is never shown: it may hold a secret topic).
    if (!m_options.alertUrl.isEmpty())
        status.insert("push",
                      QJsonObject {{"proxy",
                                    m_proxyRoutes ? m_proxyRoutes->routeFor(QUrl(m_options.alertUrl))
                                                  : QStringLiteral("direct")}});
    return QJsonDocument(status).toJson(QJsonDocument::Indented);
}

bool Service::statusMovesWithTime() const
{
    return m_source->statusMovesWithTime();
}

QByteArray Service::board() const
{
    return m_source->boardJson();
}

QByteArray Service::alerts() const
{
    std::vector<ReceiverReport> receivers;
    for (const AlertDelivery::Report &r : m_delivery->report()) {
        ReceiverReport report {r.name, QLatin1String(Push::kindName(r.kind)), std::nullopt, false, {}, {}};
        if (r.last) {
            report.when = r.last->when;
            report.ok = r.last->ok;
            report.reason = r.last->reason;
            report.event = QLatin1String(Push::eventName(r.last->event));
        }
        receivers.push_back(report);
    }
    {
        auto words = std::make_shared<const OwnersWords>(
            ownersWords(*m_rules, Common::Clock::sinceBootMs(), unknownAlertReceiver()));
        QMutexLocker locked(&m_mistakeLock);
        m_ownersWords = std::move(words);
    }
    return alertsJson(*m_rules, receivers, Common::Clock::wallUtc(), Common::Clock::sinceBootMs(),
                      {m_delivery->simulated(), m_delivery->withheld()}, unknownAlertReceiver(),
                      {&m_answering->answers(), [this](const QString &rule) { return m_answering->onsetOf(rule); }});
}

QString Service::unknownAlertReceiver() const
{
    const QString &push = m_options.alertUrl;
    if (push.isEmpty() || push.contains(QLatin1String("://")) || m_rules->receivers().count(push))
        return QString();
    return push;
}

void Service::sayUnknownAlertReceiver()
{
    const QString name = unknownAlertReceiver();
    if (!name.isEmpty())
        say(QStringLiteral("--alert-url (or TIKVORA_ALERT_URL) names no receiver \"%1\" in %2 ([receiver.%1] with "
                           "its kind and url): alerts are pushed nowhere until the rules file has it")
                .arg(name, m_rules->path()));
}

} // namespace Gateway
