#include "gateway.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QTimer>
#include <cmath>

namespace {
constexpr int MaxBackoffSeconds = 300;
constexpr int RateRetrySeconds = 300;

QString iso(const QDateTime &t)
{
    return t.isValid() ? t.toUTC().toString(Qt::ISODate) : QString();
}
} // namespace

QByteArray documentNumber(double value)
{
    QByteArray text = QByteArray::number(value, 'f', 4);
    if (text.contains('.')) {
        while (text.endsWith('0'))
            text.chop(1);
        if (text.endsWith('.'))
            text.chop(1);
    }
    if (text == "-0")
        text = "0";
    return text;
}

QuoteGateway::QuoteGateway(const GatewayOptions &options, QObject *parent)
    : QObject(parent), m_options(options), m_now([] { return QDateTime::currentDateTimeUtc(); }),
      m_random(options.seed)
{
    if (m_options.demo) {
        m_rate = m_options.fixedRate.value_or(7.1932);
        m_rateDate = QStringLiteral("demo");
        const double base = 73000;
        const struct { const char *name; bool dollar; double premium; } markets[] = {
            {"Binance", true, 0.0}, {"Kraken", true, 0.0008}, {"Coinbase", true, -0.0006},
            {"Bitstamp", true, 0.0012}, {"Yuanex", false, 0.004},
        };
        for (const auto &m : markets) {
            const double price = base * (1 + m.premium);
            m_demo.push_back(DemoMarket{QString::fromLatin1(m.name), m.dollar, price, price * 1.01, price * 0.98,
                                        1000 + 2000 * uniform()});
        }
        return;
    }

    m_network = new QNetworkAccessManager(this);
    m_network->setRedirectPolicy(QNetworkRequest::NoLessSafeRedirectPolicy);
    const QStringList wanted = m_options.exchanges;
    for (const ExchangeAdapter &adapter : exchangeAdapters()) {
        if (!wanted.isEmpty() && !wanted.contains(adapter.name, Qt::CaseInsensitive))
            continue;
        Feed feed;
        feed.adapter = &adapter;
        feed.baseUrl = m_options.baseUrls.value(adapter.name.toLower(), adapter.defaultBaseUrl);
        m_feeds.push_back(feed);
    }
    if (m_options.fixedRate) {
        m_rate = m_options.fixedRate;
        m_rateDate = QStringLiteral("fixed");
    }
}

QuoteGateway::~QuoteGateway() = default;

void QuoteGateway::start()
{
    if (m_options.demo) {
        m_demoTimer = new QTimer(this);
        m_demoTimer->setInterval(m_options.intervalSeconds * 1000);
        connect(m_demoTimer, &QTimer::timeout, this, &QuoteGateway::demoStep);
        m_demoTimer->start();
        return;
    }
    // Spread the exchanges over one interval so that they are not all asked at once.
    const int count = int(m_feeds.size());
    for (int i = 0; i < count; ++i) {
        Feed &feed = m_feeds[size_t(i)];
        feed.timer = new QTimer(this);
        feed.timer->setSingleShot(true);
        const QString name = feed.adapter->name;
        connect(feed.timer, &QTimer::timeout, this, [this, name] { pollNow(name); });
        const int offsetMs = i * m_options.intervalSeconds * 1000 / qMax(1, count);
        feed.nextPoll = now().addMSecs(offsetMs);
        feed.timer->start(offsetMs);
    }
    if (!m_options.fixedRate) {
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
        feed.timer->start(seconds * 1000);
}

const QuoteGateway::Feed *QuoteGateway::feed(const QString &exchange) const
{
    for (const Feed &f : m_feeds)
        if (f.adapter->name.compare(exchange, Qt::CaseInsensitive) == 0)
            return &f;
    return nullptr;
}

void QuoteGateway::pollNow(const QString &exchange)
{
    for (Feed &f : m_feeds)
        if (f.adapter->name.compare(exchange, Qt::CaseInsensitive) == 0 && f.pending == 0)
            poll(f);
}

void QuoteGateway::fetch(const QUrl &url,
                         std::function<void(int, const QByteArray &, const QString &, int)> done)
{
    QNetworkRequest request(url);
    request.setTransferTimeout(m_options.timeoutSeconds * 1000);
    request.setHeader(QNetworkRequest::UserAgentHeader, QByteArrayLiteral("tikvora-quoted"));
    QNetworkReply *reply = m_network->get(request);
    const qint64 limit = m_options.maxResponseBytes;
    connect(reply, &QNetworkReply::downloadProgress, reply, [reply, limit](qint64 received, qint64) {
        if (received > limit) {
            reply->setProperty("tooLarge", true);
            reply->abort();
        }
    });
    connect(reply, &QNetworkReply::finished, this, [reply, done] {
        reply->deleteLater();
        const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        const QByteArray body = reply->readAll();
        QString error;
        if (reply->property("tooLarge").toBool())
            error = QStringLiteral("answer too large");
        else if (status == 0)
            error = reply->errorString();
        else if (status != 200)
            error = QStringLiteral("HTTP %1").arg(status);
        int retryAfter = 0;
        if (status == 429 || status == 418 || status == 503)
            retryAfter = reply->rawHeader("Retry-After").trimmed().toInt();
        done(status, body, error, retryAfter);
    });
}

void QuoteGateway::poll(Feed &feed)
{
    feed.bodies = QList<QByteArray>(feed.adapter->paths.size());
    feed.pending = int(feed.adapter->paths.size());
    feed.hadError = false;
    feed.retryAfterSeconds = 0;
    feed.lastError.clear();
    const QString name = feed.adapter->name;
    for (int i = 0; i < feed.adapter->paths.size(); ++i) {
        fetch(QUrl(feed.baseUrl + feed.adapter->paths[i]),
              [this, name, i](int, const QByteArray &body, const QString &error, int retryAfter) {
                  for (Feed &f : m_feeds) {
                      if (f.adapter->name != name)
                          continue;
                      f.bodies[i] = body;
                      if (!error.isEmpty()) {
                          f.hadError = true;
                          f.lastError = error;
                          f.retryAfterSeconds = qMax(f.retryAfterSeconds, retryAfter);
                      }
                      if (--f.pending == 0)
                          finishPoll(f);
                  }
              });
    }
}

void QuoteGateway::finishPoll(Feed &feed)
{
    QString error = feed.lastError;
    if (!feed.hadError) {
        const TickerResult result = feed.adapter->read(feed.bodies);
        if (const MarketQuote *q = std::get_if<MarketQuote>(&result)) {
            feed.quote = *q;
            feed.received = now();
            feed.lastSuccess = feed.received;
            feed.lastError.clear();
            feed.failures = 0;
            schedule(feed, m_options.intervalSeconds);
            emit feedUpdated(feed.adapter->name);
            return;
        }
        error = std::get<QString>(result);
    } else if (!feed.bodies.isEmpty()) {
        // An error page may still say why.
        const TickerResult result = feed.adapter->read(feed.bodies);
        if (const QString *why = std::get_if<QString>(&result); why && !why->startsWith(QLatin1String("not JSON")))
            error += QStringLiteral(": ") + *why;
    }
    feed.lastError = error;
    feed.bodies.clear();
    ++feed.failures;
    // Back off: twice the interval for every failure in a row, and never
    // sooner than the exchange asked.
    int wait = m_options.intervalSeconds << qMin(feed.failures, 5);
    wait = qMin(wait, MaxBackoffSeconds);
    wait = qMax(wait, feed.retryAfterSeconds);
    schedule(feed, wait);
    emit feedUpdated(feed.adapter->name);
}

void QuoteGateway::pollRateNow()
{
    if (!m_network)
        return;
    fetch(QUrl(m_options.fxUrl), [this](int, const QByteArray &body, const QString &error, int) {
        QString why = error;
        if (why.isEmpty()) {
            const QJsonObject o = QJsonDocument::fromJson(body).object();
            const double rate = o.value("rates").toObject().value("CNY").toDouble();
            if (rate > 0 && std::isfinite(rate)) {
                m_rate = rate;
                m_rateDate = o.value("date").toString();
                m_rateError.clear();
                m_rateNextPoll = now().addSecs(m_options.fxIntervalSeconds);
                if (m_rateTimer)
                    m_rateTimer->start(m_options.fxIntervalSeconds * 1000);
                emit rateUpdated();
                return;
            }
            why = QStringLiteral("no CNY rate in the answer");
        }
        m_rateError = why; // the last good rate stays
        m_rateNextPoll = now().addSecs(RateRetrySeconds);
        if (m_rateTimer)
            m_rateTimer->start(RateRetrySeconds * 1000);
        emit rateUpdated();
    });
}

bool QuoteGateway::isFresh(const Feed &feed) const
{
    if (!feed.quote)
        return false;
    QDateTime asOf = feed.received;
    // The exchange's own time counts where it sends one, unless it lies ahead of ours.
    if (feed.quote->exchangeTime && feed.quote->exchangeTime->isValid() && *feed.quote->exchangeTime < asOf)
        asOf = *feed.quote->exchangeTime;
    return asOf.secsTo(now()) <= m_options.staleSeconds;
}

std::optional<QByteArray> QuoteGateway::document() const
{
    if (!m_rate)
        return std::nullopt;
    const QByteArray rate = documentNumber(*m_rate);
    QByteArray markets;
    auto add = [&](const QString &name, bool dollar, const QByteArray &usdcny, double last, double high, double low,
                   double volume) {
        if (!markets.isEmpty())
            markets += ',';
        markets += '"' + name.toLatin1() + "\":{\"type\":\"" + (dollar ? "us" : "cn") + "\",\"usdcny\":" + usdcny
                   + ",\"now\":{\"last\":" + documentNumber(last) + ",\"high\":" + documentNumber(high)
                   + ",\"low\":" + documentNumber(low) + ",\"vol\":" + documentNumber(volume) + "}}";
    };
    if (m_options.demo) {
        for (const DemoMarket &m : m_demo) {
            if (m.dollar) {
                add(m.name, true, rate, m.price, m.high, m.low, m.volume);
            } else {
                // Yuan prices are whole numbers, so thresholds can compare them.
                const double r = *m_rate;
                add(m.name, false, documentNumber(1 / r), std::round(m.price * r), std::round(m.high * r),
                    std::round(m.low * r), m.volume);
            }
        }
    } else {
        for (const Feed &f : m_feeds)
            if (isFresh(f))
                add(f.adapter->name, true, rate, f.quote->last, f.quote->high, f.quote->low, f.quote->volume);
    }
    if (markets.isEmpty())
        return std::nullopt;
    return "{\"btc\":{" + markets + "}}";
}

QByteArray QuoteGateway::statusJson() const
{
    QJsonArray exchanges;
    for (const Feed &f : m_feeds) {
        QJsonObject o;
        o.insert("name", f.adapter->name);
        o.insert("lastSuccess", iso(f.lastSuccess));
        o.insert("lastError", f.lastError);
        o.insert("nextPoll", iso(f.nextPoll));
        o.insert("fresh", isFresh(f));
        if (f.quote)
            o.insert("last", f.quote->last);
        exchanges.append(o);
    }
    QJsonObject fx;
    fx.insert("rate", m_rate ? QJsonValue(*m_rate) : QJsonValue());
    fx.insert("date", m_rateDate);
    fx.insert("lastError", m_rateError);
    fx.insert("nextPoll", iso(m_rateNextPoll));
    QJsonObject root;
    root.insert("mode", m_options.demo ? "demo" : "live");
    root.insert("exchanges", exchanges);
    root.insert("usdcny", fx);
    return QJsonDocument(root).toJson(QJsonDocument::Indented);
}

double QuoteGateway::uniform()
{
    return double(m_random() >> 11) * (1.0 / 9007199254740992.0);
}

double QuoteGateway::gaussian()
{
    // Box-Muller, so that a seed gives the same walk with any standard library.
    const double u1 = 1.0 - uniform();
    const double u2 = uniform();
    return std::sqrt(-2.0 * std::log(u1)) * std::cos(2.0 * M_PI * u2);
}

void QuoteGateway::demoStep()
{
    const double common = gaussian() * 0.0015;
    for (DemoMarket &m : m_demo) {
        m.price *= std::exp(common + gaussian() * 0.0008);
        m.high = std::max(m.high, m.price);
        m.low = std::min(m.low, m.price);
        m.volume = std::max(0.0, m.volume + gaussian() * 5);
    }
}
