#include "gateway.h"
#include "common/numberformat.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QSaveFile>
#include <QTimer>
#include <algorithm>
#include <charconv>
#include <chrono>
#include <cmath>
#include <memory>

namespace {
constexpr int MaxBackoffSeconds = 300;
constexpr int RateRetrySeconds = 300;
constexpr int MissingRateRetrySeconds = 10;
constexpr int MaxRetryAfterSeconds = 3600;
constexpr double MinRate = 1; // yuan per dollar believed
constexpr double MaxRate = 20;

QString iso(const QDateTime &t)
{
    return t.isValid() ? t.toUTC().toString(Qt::ISODate) : QString();
}

QJsonValue orNull(const QDateTime &t)
{
    return t.isValid() ? QJsonValue(iso(t)) : QJsonValue();
}

QByteArray jsonText(const QString &text)
{
    // A JSON string of a text: the quote document's only non-number values.
    const QByteArray array = QJsonDocument(QJsonArray {text}).toJson(QJsonDocument::Compact);
    return array.mid(1, array.size() - 2);
}
} // namespace

QByteArray documentNumber(double value)
{
    return QByteArray::fromStdString(NumberFormat::fixedTrimmed(value, 4));
}

QByteArray rateNumber(double value)
{
    char buf[400];
    const auto result = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed);
    if (result.ec != std::errc())
        return documentNumber(value); // no such double: every one fits the buffer
    return QByteArray(buf, int(result.ptr - buf));
}

int retryAfterSeconds(const QByteArray &value, const QDateTime &now)
{
    const QByteArray text = value.trimmed();
    if (text.isEmpty())
        return 0;
    qint64 seconds = 0;
    if (std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; })) {
        bool ok = false;
        seconds = text.toLongLong(&ok);
        if (!ok) // more digits than 64 bits hold: as long as allowed
            seconds = MaxRetryAfterSeconds;
    } else {
        // An HTTP date, "Wed, 21 Oct 2015 07:28:00 GMT".
        QByteArray date = text;
        if (date.endsWith(" GMT"))
            date.replace(date.size() - 3, 3, "+0000");
        const QDateTime when = QDateTime::fromString(QString::fromLatin1(date), Qt::RFC2822Date);
        if (!when.isValid())
            return 0;
        seconds = now.secsTo(when);
    }
    return int(std::clamp<qint64>(seconds, 0, MaxRetryAfterSeconds));
}

std::optional<QString> implausibleQuote(const MarketQuote &q, double minPrice, double maxPrice)
{
    const std::pair<const char *, double> prices[] = {{"last", q.last}, {"high", q.high}, {"low", q.low}};
    for (const auto &[name, value] : prices) {
        if (!std::isfinite(value) || value < minPrice || value > maxPrice)
            return QStringLiteral("implausible %1 price %2").arg(QLatin1String(name)).arg(value);
    }
    if (q.high < q.low)
        return QStringLiteral("implausible quote: high %1 below low %2").arg(q.high).arg(q.low);
    if (!std::isfinite(q.volume) || q.volume < 0)
        return QStringLiteral("implausible volume %1").arg(q.volume);
    return std::nullopt;
}

QString staleNote(const QDateTime &since)
{
    return QStringLiteral("过时于") + since.toLocalTime().toString(QStringLiteral("HH:mm"));
}

QByteArray documentMarket(const QString &name, bool dollar, const QByteArray &usdcny, const QByteArray &last,
                          const QByteArray &high, const QByteArray &low, const QByteArray &vol)
{
    return '"' + name.toLatin1() + "\":{\"type\":\"" + (dollar ? "us" : "cn") + "\",\"usdcny\":" + usdcny
        + ",\"now\":{\"last\":" + last + ",\"high\":" + high + ",\"low\":" + low + ",\"vol\":" + vol + "}}";
}

QByteArray quoteDocument(const QByteArrayList &markets)
{
    return "{\"btc\":{" + markets.join(',') + "}}";
}

QuoteGateway::QuoteGateway(const GatewayOptions &options, QObject *parent)
    : QuoteSource(parent), m_options(options), m_now([] { return QDateTime::currentDateTimeUtc(); })
{
    connect(this, &QuoteGateway::feedUpdated, this, &QuoteSource::changed);
    connect(this, &QuoteGateway::rateUpdated, this, &QuoteSource::changed);
    m_network = new QNetworkAccessManager(this);
    m_network->setRedirectPolicy(QNetworkRequest::NoLessSafeRedirectPolicy);
    const QStringList wanted = m_options.exchanges;
    bool anyUsdt = false;
    for (const ExchangeAdapter &adapter : exchangeAdapters()) {
        if (!wanted.isEmpty() && !wanted.contains(adapter.name, Qt::CaseInsensitive))
            continue;
        addFeed(adapter, false);
        anyUsdt = anyUsdt || adapter.usdt;
    }
    if (anyUsdt) {
        for (const ExchangeAdapter &adapter : usdtReferenceAdapters())
            addFeed(adapter, true);
    }
    loadSavedRate();
    if (!m_rate && m_options.fallbackRate) {
        m_rate = m_options.fallbackRate;
        m_rateSource = QStringLiteral("configured");
        m_rateDate.clear();
    }
}

QuoteGateway::~QuoteGateway() = default;

void QuoteGateway::addFeed(const ExchangeAdapter &adapter, bool usdtReference)
{
    Feed feed;
    feed.adapter = &adapter;
    feed.name = usdtReference ? adapter.name + QStringLiteral(" USDT/USD") : adapter.name;
    feed.baseUrl = m_options.baseUrls.value(adapter.name.toLower(), adapter.defaultBaseUrl);
    feed.usdtReference = usdtReference;
    m_feeds.push_back(feed);
}

void QuoteGateway::start()
{
    // Spread the exchanges over one interval so that they are not all asked at once.
    const int count = int(m_feeds.size());
    for (int i = 0; i < count; ++i) {
        Feed &feed = m_feeds[size_t(i)];
        feed.timer = new QTimer(this);
        feed.timer->setSingleShot(true);
        connect(feed.timer, &QTimer::timeout, this, [this, i] {
            if (m_feeds[size_t(i)].pending == 0)
                poll(size_t(i));
        });
        const int offsetMs = i * m_options.intervalSeconds * 1000 / qMax(1, count);
        feed.nextPoll = now().addMSecs(offsetMs);
        feed.timer->start(offsetMs);
    }
    m_graceTimer = new QTimer(this);
    m_graceTimer->setSingleShot(true);
    connect(m_graceTimer, &QTimer::timeout, this, &QuoteGateway::fixMarketSet);
    m_graceTimer->start(std::chrono::seconds(m_options.startupGraceSeconds));
    if (!m_options.fxUrl.isEmpty()) {
        m_rateTimer = new QTimer(this);
        m_rateTimer->setSingleShot(true);
        connect(m_rateTimer, &QTimer::timeout, this, &QuoteGateway::pollRateNow);
        m_rateTimer->start(0);
    }
}

void QuoteGateway::schedule(Feed &feed, int seconds)
{
    feed.nextPoll = now().addSecs(seconds);
    if (feed.timer)
        feed.timer->start(std::chrono::seconds(seconds));
}

const QuoteGateway::Feed *QuoteGateway::feed(const QString &name) const
{
    for (const Feed &f : m_feeds)
        if (f.name.compare(name, Qt::CaseInsensitive) == 0)
            return &f;
    return nullptr;
}

void QuoteGateway::pollNow(const QString &name)
{
    for (size_t i = 0; i < m_feeds.size(); ++i)
        if (m_feeds[i].name.compare(name, Qt::CaseInsensitive) == 0 && m_feeds[i].pending == 0)
            poll(i);
}

void QuoteGateway::fetch(const QUrl &url, FetchDone done)
{
    QNetworkRequest request(url);
    request.setHeader(QNetworkRequest::UserAgentHeader, QByteArrayLiteral("tikvora-quoted"));
    QNetworkReply *reply = m_network->get(request);
    // Read as it arrives, a little at a time, so that the cap holds on the
    // bytes received whatever the framing (chunked answers included).
    reply->setReadBufferSize(64 * 1024);
    auto body = std::make_shared<QByteArray>();
    auto failure = std::make_shared<QString>();
    const qint64 limit = m_options.maxResponseBytes;
    connect(reply, &QNetworkReply::readyRead, reply, [reply, body, failure, limit] {
        body->append(reply->readAll());
        if (body->size() > limit && failure->isEmpty()) {
            *failure = QStringLiteral("answer too large");
            reply->abort();
        }
    });
    // A whole deadline: an exchange that drips its answer resets any idle timeout.
    auto *deadline = new QTimer(reply);
    deadline->setSingleShot(true);
    connect(deadline, &QTimer::timeout, reply, [reply, failure] {
        if (failure->isEmpty())
            *failure = QStringLiteral("no complete answer within the deadline");
        reply->abort();
    });
    deadline->start(std::chrono::seconds(m_options.timeoutSeconds));
    const QDateTime started = now();
    connect(reply, &QNetworkReply::finished, this, [this, reply, body, failure, done, started] {
        reply->deleteLater();
        if (failure->isEmpty())
            body->append(reply->readAll());
        const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        QString error = *failure;
        if (error.isEmpty() && status == 0)
            error = reply->errorString();
        else if (error.isEmpty() && status != 200)
            error = QStringLiteral("HTTP %1").arg(status);
        else if (error.isEmpty() && reply->error() != QNetworkReply::NoError)
            error = reply->errorString(); // cut off, or failed to decompress: never parse half an answer
        int retryAfter = 0;
        if (status == 429 || status == 418 || status == 503)
            retryAfter = retryAfterSeconds(reply->rawHeader("Retry-After"), started);
        done(status, *body, error, retryAfter);
    });
}

void QuoteGateway::poll(size_t index)
{
    Feed &feed = m_feeds[index];
    feed.bodies = QList<QByteArray>(feed.adapter->paths.size());
    feed.pending = int(feed.adapter->paths.size());
    feed.pollError.clear();
    feed.retryAfterSeconds = 0;
    for (int i = 0; i < feed.adapter->paths.size(); ++i) {
        fetch(QUrl(feed.baseUrl + feed.adapter->paths[i]),
              [this, index, i](int, const QByteArray &body, const QString &error, int retryAfter) {
                  Feed &f = m_feeds[index];
                  f.bodies[i] = body;
                  if (!error.isEmpty() && f.pollError.isEmpty())
                      f.pollError = error;
                  f.retryAfterSeconds = qMax(f.retryAfterSeconds, retryAfter);
                  if (--f.pending == 0)
                      finishPoll(f);
              });
    }
}

void QuoteGateway::finishPoll(Feed &feed)
{
    ++feed.polls;
    QString error = feed.pollError;
    if (error.isEmpty()) {
        const TickerResult result = feed.adapter->read(feed.bodies);
        if (const MarketQuote *q = std::get_if<MarketQuote>(&result)) {
            if (const std::optional<QString> why
                = implausibleQuote(*q, feed.adapter->minPrice, feed.adapter->maxPrice)) {
                error = *why;
            } else {
                const QByteArray answer = feed.bodies.join('\n');
                feed.received = now();
                // An answer that never changes is a frozen one: it ages from its first arrival.
                if (answer != feed.lastAnswer || !feed.changedAt.isValid())
                    feed.changedAt = feed.received;
                feed.lastAnswer = answer;
                feed.quote = *q;
                feed.lastSuccess = feed.received;
                feed.lastError.clear();
                feed.failures = 0;
                feed.bodies.clear();
                schedule(feed, m_options.intervalSeconds);
            }
        } else {
            error = std::get<QString>(result);
        }
    } else if (!feed.bodies.isEmpty()) {
        // An error page may still say why.
        const TickerResult result = feed.adapter->read(feed.bodies);
        if (const QString *why = std::get_if<QString>(&result); why && !why->startsWith(QLatin1String("not JSON")))
            error += QStringLiteral(": ") + *why;
    }
    if (!error.isEmpty()) {
        feed.lastError = error;
        feed.bodies.clear();
        ++feed.failures;
        // Back off: twice the interval for every failure in a row, and never
        // sooner than the exchange asked (at most an hour).
        qint64 wait = qint64(m_options.intervalSeconds) << qMin(feed.failures, 5);
        wait = qMin<qint64>(wait, MaxBackoffSeconds);
        wait = qMax<qint64>(wait, feed.retryAfterSeconds);
        schedule(feed, int(wait));
    }
    emit feedUpdated(feed.name);
    if (!m_setFixed && std::all_of(m_feeds.begin(), m_feeds.end(), [](const Feed &f) { return f.polls > 0; }))
        fixMarketSet();
}

QDateTime QuoteGateway::asOf(const Feed &feed) const
{
    QDateTime t = feed.changedAt;
    // The exchange's own time counts where it sends one, unless it lies ahead of ours.
    if (feed.quote && feed.quote->exchangeTime && feed.quote->exchangeTime->isValid() && *feed.quote->exchangeTime < t)
        t = *feed.quote->exchangeTime;
    return t;
}

bool QuoteGateway::isFresh(const Feed &feed) const
{
    return feed.quote && asOf(feed).secsTo(now()) <= m_options.staleSeconds;
}

std::optional<double> QuoteGateway::usdtUsd() const
{
    for (const Feed &f : m_feeds)
        if (f.usdtReference && isFresh(f))
            return f.quote->last;
    return std::nullopt;
}

std::optional<MarketQuote> QuoteGateway::dollarQuote(const Feed &feed) const
{
    if (!isFresh(feed))
        return std::nullopt;
    MarketQuote q = *feed.quote;
    if (feed.adapter->usdt) {
        const std::optional<double> usdt = usdtUsd();
        if (!usdt)
            return std::nullopt; // without a fresh USDT price the dollar figure is unknown
        q.last *= *usdt;
        q.high *= *usdt;
        q.low *= *usdt;
    }
    return q;
}

void QuoteGateway::fixMarketSet()
{
    if (m_setFixed)
        return;
    m_setFixed = true;
    if (m_graceTimer)
        m_graceTimer->stop();
    for (Feed &f : m_feeds) {
        if (f.usdtReference)
            continue;
        if (const std::optional<MarketQuote> q = dollarQuote(f)) {
            f.membership = Membership::InSet;
            f.served = q;
            f.servedAsOf = asOf(f);
            continue;
        }
        f.membership = Membership::Excluded;
        if (!f.lastError.isEmpty())
            f.excludedWhy = f.lastError;
        else if (!f.quote)
            f.excludedWhy = QStringLiteral("no answer in the first round");
        else if (!isFresh(f))
            f.excludedWhy = QStringLiteral("its quote was stale when the market set was fixed");
        else
            f.excludedWhy = QStringLiteral("no fresh USDT/USD price when the market set was fixed");
    }
}

QString QuoteGateway::stateOf(const Feed &feed) const
{
    if (feed.membership == Membership::Excluded)
        return QStringLiteral("excluded");
    if (isFresh(feed) && (feed.usdtReference || dollarQuote(feed)))
        return QStringLiteral("fresh");
    if (feed.failures > 0)
        return QStringLiteral("failing");
    return QStringLiteral("stale");
}

QString QuoteGateway::rateFile() const
{
    QString dir = m_options.stateDir;
    if (dir.isEmpty()) {
        QString state = qEnvironmentVariable("XDG_STATE_HOME");
        if (!QDir::isAbsolutePath(state))
            state = QDir::homePath() + QStringLiteral("/.local/state");
        dir = state + QStringLiteral("/tikvora");
    }
    return dir + QStringLiteral("/usdcny.json");
}

void QuoteGateway::loadSavedRate()
{
    QFile file(rateFile());
    if (!file.open(QIODevice::ReadOnly))
        return;
    const QJsonObject o = QJsonDocument::fromJson(file.read(64 * 1024)).object();
    const double rate = o.value("rate").toDouble();
    if (!(rate >= MinRate && rate <= MaxRate))
        return;
    m_rate = rate;
    m_rateSource = QStringLiteral("saved");
    m_rateDate = o.value("date").toString();
}

void QuoteGateway::saveRate() const
{
    const QString path = rateFile();
    if (!QDir().mkpath(QFileInfo(path).absolutePath()))
        return;
    QSaveFile file(path); // written whole or not at all
    if (!file.open(QIODevice::WriteOnly))
        return;
    QJsonObject o;
    o.insert("rate", *m_rate);
    o.insert("date", m_rateDate);
    o.insert("saved", iso(now()));
    file.write(QJsonDocument(o).toJson(QJsonDocument::Indented));
    file.commit();
}

void QuoteGateway::scheduleRate(int seconds)
{
    m_rateNextPoll = now().addSecs(seconds);
    if (m_rateTimer)
        m_rateTimer->start(std::chrono::seconds(seconds));
}

void QuoteGateway::pollRateNow()
{
    if (!m_network || m_options.fxUrl.isEmpty())
        return;
    fetch(QUrl(m_options.fxUrl), [this](int, const QByteArray &body, const QString &error, int) {
        const QJsonObject o = error.isEmpty() ? QJsonDocument::fromJson(body).object() : QJsonObject();
        const QString base = o.value("base").toString();
        const QJsonValue cny = o.value("rates").toObject().value("CNY");
        const double rate = cny.toDouble();
        QString why = error;
        if (why.isEmpty()) {
            if (base != QLatin1String("USD"))
                why = QStringLiteral("the answer's base is \"%1\", not USD").arg(base);
            else if (!cny.isDouble())
                why = QStringLiteral("no CNY rate in the answer");
            else if (!(rate >= MinRate && rate <= MaxRate))
                why = QStringLiteral("implausible USD/CNY rate %1").arg(rate);
        }
        if (why.isEmpty()) {
            m_rate = rate;
            m_rateSource = QStringLiteral("reference");
            m_rateDate = o.value("date").toString();
            m_rateError.clear();
            m_rateFailures = 0;
            saveRate();
            scheduleRate(m_options.fxIntervalSeconds);
        } else {
            m_rateError = why; // the last good rate stays
            ++m_rateFailures;
            // Without a live rate, ask again soon, backing off; with one, in a while.
            const int wait = m_rateSource == QLatin1String("reference")
                ? RateRetrySeconds
                : qMin(MissingRateRetrySeconds << qMin(m_rateFailures - 1, 5), RateRetrySeconds);
            scheduleRate(wait);
        }
        emit rateUpdated();
    });
}

std::optional<QByteArray> QuoteGateway::document() const
{
    if (!m_rate || !m_setFixed)
        return std::nullopt;
    const QByteArray rate = rateNumber(*m_rate);
    QByteArrayList markets;
    bool anyFresh = false;
    for (const Feed &f : m_feeds) {
        if (f.membership != Membership::InSet)
            continue;
        QByteArray high, low, vol;
        if (const std::optional<MarketQuote> q = dollarQuote(f)) {
            anyFresh = true;
            f.served = q;
            f.servedAsOf = asOf(f);
            high = documentNumber(q->high);
            low = documentNumber(q->low);
            vol = documentNumber(q->volume);
        } else {
            // Keeps its place and its last fresh price; says so where the user looks.
            high = low = vol = jsonText(staleNote(f.servedAsOf));
        }
        markets.append(documentMarket(f.name, true, rate, documentNumber(f.served->last), high, low, vol));
    }
    if (!anyFresh)
        return std::nullopt;
    return quoteDocument(markets);
}

QByteArray QuoteGateway::statusJson() const
{
    const QDateTime t = now();
    auto describe = [&](const Feed &f) {
        QJsonObject o;
        o.insert("name", f.name);
        o.insert("state", stateOf(f));
        o.insert("quoteCurrency", f.adapter->usdt ? "USDT" : "USD");
        o.insert("ageSeconds", f.quote ? QJsonValue(asOf(f).secsTo(t)) : QJsonValue());
        o.insert("exchangeTime", f.quote && f.quote->exchangeTime ? orNull(*f.quote->exchangeTime) : QJsonValue());
        o.insert("lastSuccess", orNull(f.lastSuccess));
        o.insert("failures", f.failures);
        o.insert("lastError", f.lastError);
        o.insert("nextPoll", orNull(f.nextPoll));
        if (f.quote)
            o.insert("last", f.quote->last);
        if (f.membership == Membership::Excluded)
            o.insert("excludedBecause", f.excludedWhy);
        return o;
    };
    QJsonArray exchanges, references;
    for (const Feed &f : m_feeds)
        (f.usdtReference ? references : exchanges).append(describe(f));
    QJsonObject fx;
    fx.insert("rate", m_rate ? QJsonValue(*m_rate) : QJsonValue());
    fx.insert("source", m_rateSource);
    fx.insert("date", m_rateDate);
    fx.insert("lastError", m_rateError);
    fx.insert("nextPoll", orNull(m_rateNextPoll));
    QJsonObject root;
    root.insert("mode", "live");
    root.insert("marketSetFixed", m_setFixed);
    root.insert("exchanges", exchanges);
    if (!references.isEmpty()) {
        const std::optional<double> usdt = usdtUsd();
        root.insert("usdtusd",
                    QJsonObject {{"rate", usdt ? QJsonValue(*usdt) : QJsonValue()}, {"sources", references}});
    }
    root.insert("usdcny", fx);
    return QJsonDocument(root).toJson(QJsonDocument::Indented);
}
