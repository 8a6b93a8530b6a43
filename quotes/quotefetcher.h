#pragma once
#include <QObject>
#include <QPointer>
#include <QUrl>

class QNetworkAccessManager;
class QNetworkReply;

// Downloads the quote document without blocking the window. finished() gives
// the text, or the empty text when the download failed, timed out, grew too
// large or the service answered other than 200.
class QuoteFetcher : public QObject {
    Q_OBJECT
public:
    static constexpr int DefaultTimeoutMs = 20000;
    static constexpr qint64 MaxBodyBytes = 64ll * 1024 * 1024;

    explicit QuoteFetcher(QObject *parent = nullptr);

    static QUrl defaultUrl();
    void setUrl(const QUrl &url) { m_url = url; }
    QUrl url() const { return m_url; }
    void setTimeout(int ms) { m_timeoutMs = ms; }
    void setMaxBodyBytes(qint64 bytes) { m_maxBodyBytes = bytes; }

    bool busy() const { return !m_reply.isNull(); }
    void start();

signals:
    // The transfer itself failed (no connection, time-out, too large).
    void transferFailed();
    void finished(const QString &text);

private:
    void onFinished();

    QNetworkAccessManager *m_manager;
    QPointer<QNetworkReply> m_reply;
    QUrl m_url;
    int m_timeoutMs = DefaultTimeoutMs;
    qint64 m_maxBodyBytes = MaxBodyBytes;
    bool m_tooLarge = false;
};
