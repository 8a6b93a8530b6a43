#include "gateway/api/previewapi.h"
#include "push/alertevent.h"
#include "gateway/api/jsonbodies.h"
#include "gateway/front/ownerkey.h"
#include "gateway/front/routetable.h"
#include "gateway/history/markethistory.h"
#include "gateway/preview/rulepreview.h"
#include "gateway/watch/rulesfile.h"

#include <QDateTime>
#include <QJsonArray>

#ifdef __GLIBC__
#include <malloc.h>
#endif

namespace Gateway {

namespace {
// The events and unknown spans listed (the counts are of all): what the page shows, and all the text kept.
constexpr size_t EventsListed = 200;

QString iso(qint64 ms)
{
    return QDateTime::fromMSecsSinceEpoch(ms, Qt::UTC).toString(Qt::ISODateWithMs);
}

QJsonValue spanJson(const std::optional<RulePreview::Span> &span)
{
    if (!span)
        return QJsonValue();
    return QJsonObject {{"from", iso(span->fromMs)}, {"to", iso(span->toMs)}};
}

QJsonObject previewJson(const RulePreview &p, const QString &range)
{
    QJsonArray events, unknown;
    for (const RulePreview::Event &e : p.events)
        events.append(QJsonObject {{"event", Push::eventName(e.kind)}, {"time", iso(e.timeMs)}, {"text", e.text}});
    for (const RulePreview::Span &s : p.unknown)
        unknown.append(spanJson(s));
    return QJsonObject {{"range", range},
                        {"from", iso(p.fromMs)},
                        {"to", iso(p.toMs)},
                        {"onsets", p.onsets},
                        {"firingSeconds", double(p.firingMs / 1000)},
                        {"events", events},
                        {"eventsListed", int(p.events.size())},
                        {"eventCount", double(p.eventCount)},
                        {"byMinute", spanJson(p.byMinute)},
                        {"bySecond", spanJson(p.bySecond)},
                        {"unknown", unknown},
                        {"unknownCount", double(p.unknownCount)}};
}

// The rule as the rules file would hold it, read from the page's values as
// the file's reader reads it, with the file's receivers and fees (the
// page's fees when it gives them); its push is no matter here.
std::variant<RuleSet, QString> ruleOf(const QJsonObject &body, const RulesRead *file)
{
    QJsonObject rule = body.value("rule").toObject();
    if (rule.isEmpty())
        return QStringLiteral("\"rule\" is a rule, as GET /rules gives them");
    rule.remove("push");
    if (rule.value("name").toString().trimmed().isEmpty()) // a form not named yet
        rule.insert("name", QStringLiteral("preview"));
    RuleSet around = file && std::holds_alternative<RuleSet>(file->rules) ? std::get<RuleSet>(file->rules) : RuleSet {};
    around.rules.clear();
    const auto said = [](const RulesError &e) {
        return e.field.isEmpty() ? e.text() : QStringLiteral("%1: %2").arg(e.field, e.text());
    };
    if (body.contains("fees")) {
        around.fees.clear();
        const QJsonObject given = body.value("fees").toObject();
        for (auto it = given.begin(); it != given.end(); ++it) {
            if (!it.value().isDouble())
                return said(
                    RulesError {0, QStringLiteral("fees: %1 is a fee in percent").arg(it.key().left(60)), -1, "fees"});
            around.fees[it.key()] = it.value().toDouble();
        }
    }
    std::variant<RuleSet, RulesError> read = readRuleValues(rule, std::move(around));
    if (const RulesError *e = std::get_if<RulesError>(&read))
        return said(*e);
    return std::get<RuleSet>(std::move(read));
}

// The other hold_for and clear_for the page shows beside the rule's own.
struct Variation {
    const char *name; // the rules file's field
    Milliseconds Rule::*field;
    const char *text;
    Milliseconds value;
};
const Variation Variations[] = {
    {"hold_for", &Rule::holdFor, "0s", Milliseconds(0)},
    {"hold_for", &Rule::holdFor, "30s", std::chrono::seconds(30)},
    {"hold_for", &Rule::holdFor, "1m", std::chrono::minutes(1)},
    {"hold_for", &Rule::holdFor, "5m", std::chrono::minutes(5)},
    {"clear_for", &Rule::clearFor, "0s", Milliseconds(0)},
    {"clear_for", &Rule::clearFor, "1m", std::chrono::minutes(1)},
    {"clear_for", &Rule::clearFor, "5m", std::chrono::minutes(5)},
};

} // namespace

// The last tape read, kept a few seconds: the page asks again as each field
// changes, mostly for the same markets and range, and reading a month of two
// markets (SQLite, and each price to the window's yuan) is two thirds of a
// preview (scripts/bench-preview.sh: 234 of 316 ms). Its answers may then be
// up to KeepFor behind the history. Touched by the preview's thread alone.
struct PreviewApi::KeptTape {
    static constexpr std::chrono::seconds KeepFor {5};
    QStringList markets;
    qint64 spanMs = 0;
    PreviewTape::Reading reading;
    std::chrono::steady_clock::time_point readAt;
    std::optional<PreviewTape> tape;

    std::variant<const PreviewTape *, QString> of(const QStringList &m, const MarketHistory &history, qint64 span,
                                                  PreviewTape::Reading r, qint64 staleAfterMs)
    {
        const auto now = std::chrono::steady_clock::now();
        if (!(tape && markets == m && spanMs == span && reading.book == r.book && reading.extremes == r.extremes
              && tape->staleAfterMs == staleAfterMs && now - readAt < KeepFor)) {
            std::variant<PreviewTape, QString> read = recordTape(m, history, span, r, staleAfterMs);
            if (const QString *why = std::get_if<QString>(&read)) {
                tape.reset();
                return *why;
            }
            tape = std::move(std::get<PreviewTape>(read));
            markets = m;
            spanMs = span;
            reading = r;
            readAt = now;
        }
        return &*tape;
    }
    void forget() { tape.reset(); }
};

namespace {
// What a preview took and gave back goes back to the system: glibc keeps
// the freed memory of the preview thread's arena for its next allocations,
// and a month's tape and its play are tens of megabytes, most of them freed
// as the answer leaves (scripts/bench-floor-memory.sh: 100 previews held
// 2.3 times what one did). Done after the answer is given.
void giveBackFreedMemory()
{
#ifdef __GLIBC__
    malloc_trim(0);
#endif
}
} // namespace

namespace {
Answer tooLong()
{
    return jsonAnswer(503, {{"error", QString::fromLatin1(PreviewTooLong)}});
}

Answer preview(const QJsonObject &body, const MarketHistory &history, const RulesRead *file, qint64 staleAfterMs,
               PreviewApi::KeptTape &kept, std::chrono::steady_clock::time_point deadline)
{
    const QString rangeName = body.value("range").toString(QStringLiteral("7d"));
    const auto range = std::find_if(historyRanges().begin(), historyRanges().end(),
                                    [&](const HistoryRange &r) { return rangeName == QLatin1String(r.name); });
    if (range == historyRanges().end())
        return jsonAnswer(400, {{"error", QStringLiteral("unknown range \"%1\": 1h, 24h, 7d or 30d").arg(rangeName)}});
    const std::variant<RuleSet, QString> rules = ruleOf(body, file);
    if (const QString *why = std::get_if<QString>(&rules))
        return jsonAnswer(400, {{"error", *why}});
    const Rule &rule = std::get<RuleSet>(rules).rules.front();
    const std::variant<const PreviewTape *, QString> read
        = kept.of(rule.markets, history, range->spanMs, PreviewTape::readingFor(rule), staleAfterMs);
    if (const QString *why = std::get_if<QString>(&read))
        return jsonAnswer(422, {{"error", *why}});
    const PreviewTape &tape = *std::get<const PreviewTape *>(read);
    if (tape.bytes() > PreviewApi::TapeBytes) {
        kept.forget(); // not kept either
        return jsonAnswer(422, {{"error", QStringLiteral("too much history for one preview: try a shorter range")}});
    }
    if (std::chrono::steady_clock::now() > deadline)
        return tooLong();
    QJsonObject answer;
    {
        const auto found = playRule(std::get<RuleSet>(rules), tape, deadline, EventsListed);
        if (const QString *why = std::get_if<QString>(&found))
            return *why == QLatin1String(PreviewTooLong) ? tooLong() : jsonAnswer(422, {{"error", *why}});
        answer = previewJson(std::get<RulePreview>(found), rangeName);
    } // its events go before the others are played
    if (!body.value("others").toBool(true))
        return jsonAnswer(200, answer);
    // How a longer hold_for or clear_for would have changed it: counted alone.
    // A bound or a spread reads the prices at a look alone, and the looks a
    // reminder adds come between two changes: without them the same onsets
    // and ends, for a fraction of the work (a reminder a second is most of it).
    // A move's window holds each look's price: played as it is.
    QJsonArray others;
    for (const Variation &v : Variations) {
        RuleSet other = std::get<RuleSet>(rules);
        other.rules.front().*v.field = v.value;
        if (rule.kind == Rule::Kind::Bounds || rule.kind == Rule::Kind::Spread)
            other.rules.front().remindEvery.reset();
        const auto p = playRule(other, tape, deadline, 0);
        if (const QString *why = std::get_if<QString>(&p); why && *why == QLatin1String(PreviewTooLong))
            return tooLong();
        if (const RulePreview *r = std::get_if<RulePreview>(&p))
            others.append(
                QJsonObject {{v.name, v.text}, {"onsets", r->onsets}, {"firingSeconds", double(r->firingMs / 1000)}});
    }
    answer.insert("others", others);
    return jsonAnswer(200, answer);
}
} // namespace

PreviewApi::PreviewApi(const MarketHistory &history, std::function<std::shared_ptr<const RulesRead>()> rules,
                       const OwnerKey *key, std::chrono::milliseconds deadline, qint64 staleAfterMs)
    : m_history(history), m_rules(std::move(rules)), m_key(key), m_deadline(deadline), m_staleAfterMs(staleAfterMs)
{
    m_anyone.kept = std::make_unique<KeptTape>();
    m_owner.kept = std::make_unique<KeptTape>();
    m_pool.setMaxThreadCount(2); // a place each
}

PreviewApi::~PreviewApi()
{
    m_pool.waitForDone();
}

void PreviewApi::addRoutes(RouteTable &routes)
{
    routes.add(
        "/rules/preview",
        [this](const Request &request, bool) -> Reply {
            const std::optional<QJsonObject> body = jsonObjectOf(request);
            if (!body)
                return jsonAnswer(
                    400, {{"error", QStringLiteral("the body is a JSON object: {\"rule\": …, \"range\": …}")}});
            // The owner's page has a place of its own; a wrong key is no key.
            Place &place = m_key && !m_key->refusal(request) ? m_owner : m_anyone;
            bool idle = false;
            if (!place.busy.compare_exchange_strong(idle, true)) {
                Answer busy = jsonAnswer(
                    429, {{"error", QStringLiteral("another preview is under way: ask again in a moment")}});
                busy.headers.append(qMakePair(QByteArray("Retry-After"), QByteArray("1")));
                return busy;
            }
            auto later = std::make_shared<LaterAnswer>();
            const auto deadline = std::chrono::steady_clock::now() + m_deadline;
            m_pool.start([this, later, body = *body, &place, deadline] {
                if (m_gate)
                    m_gate();
                Answer answer = preview(body, m_history, m_rules().get(), m_staleAfterMs, *place.kept, deadline);
                place.busy = false;
                later->give(std::move(answer));
                giveBackFreedMemory();
            });
            return Reply::answeredLater(later);
        },
        "POST",
        // Asked by the service's own page, as JSON: another site's page would have to ask first, and is not answered.
        [](const Request &head) -> std::optional<Answer> {
            if (!head.ownOrigin)
                return jsonAnswer(403, {{"error", QStringLiteral("a preview is asked from the service's own page")}});
            if (!isJsonBody(head))
                return jsonAnswer(415,
                                  {{"error", QStringLiteral("the body is JSON (Content-Type: application/json)")}});
            return std::nullopt;
        });
}

} // namespace Gateway
