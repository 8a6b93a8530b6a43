#include "quotes/quotefetcher.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>

QuoteFetcher::QuoteFetcher(QObject *parent)
    : QObject(parent), m_manager(new QNetworkAccessManager(this)), m_url(defaultUrl())
{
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
    request.setTransferTimeout(m_timeoutMs);
    m_tooLarge = false;
    QNetworkReply *reply = m_manager->get(request);
    m_reply = reply;
    auto checkSize = [this, reply](qint64 received) {
        if (received > m_maxBodyBytes && !m_tooLarge) {
            m_tooLarge = true;
            reply->abort();
        }
    };
    connect(reply, &QNetworkReply::metaDataChanged, this, [reply, checkSize] {
        checkSize(reply->header(QNetworkRequest::ContentLengthHeader).toLongLong());
    });
    connect(reply, &QNetworkReply::downloadProgress, this, [checkSize](qint64 received, qint64) { checkSize(received); });
    connect(reply, &QNetworkReply::finished, this, &QuoteFetcher::onFinished);
}

void QuoteFetcher::onFinished()
{
    QNetworkReply *reply = m_reply;
    m_reply.clear();
    if (!reply)
        return;
    reply->deleteLater();
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    const QNetworkReply::NetworkError error = reply->error();
    const bool transferError = error != QNetworkReply::NoError && error < QNetworkReply::ContentAccessDenied;
    if (m_tooLarge || status == 0 || transferError) {
        // No answer at all: refused, unreachable, timed out, or cut off.
        emit transferFailed();
        emit finished(QString());
        return;
    }
    if (status != 200 || error != QNetworkReply::NoError) {
        emit finished(QString());
        return;
    }
    emit finished(QString::fromUtf8(reply->readAll()));
}
