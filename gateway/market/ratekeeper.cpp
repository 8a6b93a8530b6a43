#include "gateway/market/ratekeeper.h"
#include "proxies/proxies.h"
#include "gateway/market/documentwriter.h"
#include "common/clock.h"
#include "proxies/download.h"

#include <QDir>
#include <QFileInfo>
#include <QJsonDocument>
#include <QNetworkRequest>
#include <QSaveFile>
#include <QTimer>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace Gateway {

namespace {
constexpr int RateRetrySeconds = 300;
constexpr int MissingRateRetrySeconds = 10;
constexpr double MinRate = 1; // yuan per dollar believed
constexpr double MaxRate = 20;
constexpr qint64 MaxStateBytes = 64 * 1024;

// The file's bytes when it is a regular file, without ever blocking on one
// that is not (a FIFO would hold the start before the service listens).
std::optional<QByteArray> readRegularFile(const QString &path)
{
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0)
        return std::nullopt;
    struct stat st { };
    std::optional<QByteArray> bytes;
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
        QByteArray data(int(std::min<qint64>(st.st_size, MaxStateBytes)), Qt::Uninitialized);
        const ssize_t n = ::read(fd, data.data(), size_t(data.size()));
        if (n >= 0) {
            data.truncate(int(n));
            bytes = data;
        }
    }
    ::close(fd);
    return bytes;
}
} // namespace

RateKeeper::RateKeeper(const Settings &settings, QNetworkAccessManager *network, QObject *parent)
    : QObject(parent), m_settings(settings), m_network(network)
{
    loadKept();
    if (!m_rate && m_settings.fallbackRate) {
        m_rate = m_settings.fallbackRate;
        m_source = QStringLiteral("--rate");
    }
}

void RateKeeper::loadKept()
{
    const std::optional<QByteArray> bytes = readRegularFile(stateFile());
    if (!bytes)
        return;
    const QJsonObject o = QJsonDocument::fromJson(*bytes).object();
    const double rate = o.value("rate").toDouble();
    if (!(rate >= MinRate && rate <= MaxRate))
        return;
    m_rate = rate;
    m_source = QStringLiteral("kept");
    m_date = o.value("date").toString();
    m_fetched = QDateTime::fromString(o.value("saved").toString(), Qt::ISODate);
}

void RateKeeper::save()
{
    const QString path = stateFile();
    QString error;
    QSaveFile file(path); // written whole or not at all
    const QFileInfo info(path);
    if (!QDir().mkpath(info.absolutePath())) {
        error = QStringLiteral("cannot create the folder %1").arg(info.absolutePath());
    } else if (info.exists() && !info.isFile()) {
        // Writing into a FIFO would wait for a reader; a device is not ours.
        error = QStringLiteral("it is not a regular file");
    } else if (!file.open(QIODevice::WriteOnly)) {
        error = file.errorString();
    } else {
        QJsonObject o;
        o.insert("rate", *m_rate);
        o.insert("date", m_date);
        o.insert("saved", isoOrNull(m_fetched));
        file.write(QJsonDocument(o).toJson(QJsonDocument::Indented));
        if (!file.commit())
            error = file.errorString();
    }
    m_saved = error.isEmpty();
    // Said once, not at every new rate: the status keeps saying it.
    if (!error.isEmpty() && error != m_saveError)
        std::fprintf(stderr, "tikvora-quoted: cannot keep the USD/CNY rate in %s: %s\n", qPrintable(path),
                     qPrintable(error));
    m_saveError = error;
}

void RateKeeper::start()
{
    if (m_settings.url.isEmpty())
        return;
    m_timer = new QTimer(this);
    m_timer->setSingleShot(true);
    connect(m_timer, &QTimer::timeout, this, &RateKeeper::pollNow);
    m_timer->start(0);
}

void RateKeeper::stop()
{
    if (m_timer)
        m_timer->stop();
    // A rate that could not be kept when it came gets one more try.
    if (m_rate && m_source == QLatin1String("reference") && !m_saved)
        save();
}

void RateKeeper::schedule(int seconds)
{
    m_nextPoll = Common::Clock::wallUtc().addSecs(seconds);
    if (m_timer)
        m_timer->start(std::chrono::seconds(seconds));
}

void RateKeeper::pollNow()
{
    if (m_settings.url.isEmpty())
        return;
    QNetworkRequest request {QUrl(m_settings.url)};
    request.setHeader(QNetworkRequest::UserAgentHeader, QByteArrayLiteral("tikvora-quoted"));
    const Proxies::DownloadLimits limits {m_settings.timeout, m_settings.maxBytes};
    Proxies::startDownload(*m_network, request, limits, this, [this](const Proxies::DownloadResult &result) {
        QString why = result.error;
        if (why.isEmpty() && result.status != 200)
            why = QStringLiteral("HTTP %1").arg(result.status);
        const QJsonObject o = why.isEmpty() ? QJsonDocument::fromJson(result.body).object() : QJsonObject();
        const QString base = o.value("base").toString();
        const QJsonValue cny = o.value("rates").toObject().value("CNY");
        const double rate = cny.toDouble();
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
            m_source = QStringLiteral("reference");
            m_date = o.value("date").toString();
            m_fetched = Common::Clock::wallUtc();
            m_error.clear();
            m_failures = 0;
            save();
            schedule(m_settings.intervalSeconds);
        } else {
            m_error = why; // the last good rate stays
            ++m_failures;
            // Without a live rate, ask again soon, backing off; with one, in a while.
            const int wait = m_source == QLatin1String("reference")
                ? RateRetrySeconds
                : qMin(MissingRateRetrySeconds << qMin(m_failures - 1, 5), RateRetrySeconds);
            schedule(wait);
        }
        emit updated();
    });
}

QJsonObject RateKeeper::status(const QDateTime &now) const
{
    QJsonObject o;
    o.insert("rate", m_rate ? QJsonValue(*m_rate) : QJsonValue());
    o.insert("source", m_source);
    o.insert("date", m_date);
    // How it is asked for: direct, or through which proxy.
    if (!m_settings.url.isEmpty()) {
        const Proxies::ProxyRoutes *routes = Proxies::routesOf(*m_network); // the service's, which its network follows
        o.insert("proxy", routes ? routes->routeFor(QUrl(m_settings.url)) : QStringLiteral("direct"));
    }
    const QDate date = QDate::fromString(m_date, Qt::ISODate);
    if (m_rate && date.isValid()) {
        const qint64 days = date.daysTo(now.toUTC().date());
        o.insert("ageDays", days);
        o.insert("old", days > OldAfterDays);
    }
    o.insert("fetched", isoOrNull(m_fetched));
    o.insert("lastError", m_error);
    o.insert("lastSaveError", m_saveError);
    o.insert("stateFile", stateFile());
    o.insert("nextPoll", isoOrNull(m_nextPoll));
    return o;
}

} // namespace Gateway
