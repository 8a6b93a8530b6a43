#include "quotes/quotefetcher.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QTimer>

QuoteFetcher::QuoteFetcher(QObject *parent)
    : QObject(parent), m_manager(new QNetworkAccessManager(this)), m_deadline(new QTimer(this)), m_url(defaultUrl())
{
    m_deadline->setSingleShot(true);
    // A server that drips its answer resets any idle timeout with every byte:
    // only a deadline from the start keeps refreshes coming.
    connect(m_deadline, &QTimer::timeout, this, &QuoteFetcher::fail);
}

QUrl QuoteFetcher::defaultUrl()
{
    return QUrl(QStringLiteral("http://") + QStringLiteral(TIKVORA_QUOTE_HOST) + QStringLiteral("/bitcoin/bitcurrent"));
}

void QuoteFetcher::start()
{
    if (busy())
        return;
    QNetworkRequest request(m_url);
    m_failed = false;
    QNetworkReply *reply = m_manager->get(request);
    m_reply = reply;
    m_deadline->start(m_deadlineMs);
    auto checkSize = [this](qint64 received) {
        if (received > m_maxBodyBytes)
            fail();
    };
    connect(reply, &QNetworkReply::metaDataChanged, this,
            [reply, checkSize] { checkSize(reply->header(QNetworkRequest::ContentLengthHeader).toLongLong()); });
    connect(reply, &QNetworkReply::downloadProgress, this,
            [checkSize](qint64 received, qint64) { checkSize(received); });
    connect(reply, &QNetworkReply::finished, this, &QuoteFetcher::onFinished);
}

void QuoteFetcher::fail()
{
    if (m_failed || !m_reply)
        return;
    m_failed = true;
    m_reply->abort(); // finishes the reply at once
}

void QuoteFetcher::onFinished()
{
    m_deadline->stop();
    QNetworkReply *reply = m_reply;
    m_reply.clear();
    if (!reply)
        return;
    reply->deleteLater();
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    const QNetworkReply::NetworkError error = reply->error();
    const bool transferError = error != QNetworkReply::NoError && error < QNetworkReply::ContentAccessDenied;
    if (m_failed || status == 0 || transferError) {
        // No answer at all: refused, unreachable, past the deadline, or cut off.
        emit transferFailed();
        emit finished(QByteArray());
        return;
    }
    if (status != 200 || error != QNetworkReply::NoError) {
        emit finished(QByteArray());
        return;
    }
    emit finished(reply->readAll());
}
