#pragma once
#include <QByteArray>
#include <QObject>
#include <QPointer>
#include <QUrl>

class QNetworkAccessManager;
class QNetworkReply;
class QTimer;

// Downloads the quote document without blocking the window. finished() gives
// the answer's bytes as received, or nothing when the download failed, ran
// past its deadline, grew too large or the service answered other than 200.
class QuoteFetcher : public QObject {
    Q_OBJECT
public:
    // A download ends by this time from its start, whatever the server sends.
    static constexpr int DefaultDeadlineMs = 20000;
    static constexpr qint64 MaxBodyBytes = 64ll * 1024 * 1024;

    explicit QuoteFetcher(QObject *parent = nullptr);

    static QUrl defaultUrl();
    void setUrl(const QUrl &url) { m_url = url; }
    QUrl url() const { return m_url; }
    void setDeadline(int ms) { m_deadlineMs = ms; }
    void setMaxBodyBytes(qint64 bytes) { m_maxBodyBytes = bytes; }

    bool busy() const { return !m_reply.isNull(); }
    void start();

signals:
    // The transfer itself failed (no connection, deadline passed, too large).
    void transferFailed();
    void finished(const QByteArray &body);

private:
    void onFinished();
    void fail();

    QNetworkAccessManager *m_manager;
    QTimer *m_deadline;
    QPointer<QNetworkReply> m_reply;
    QUrl m_url;
    int m_deadlineMs = DefaultDeadlineMs;
    qint64 m_maxBodyBytes = MaxBodyBytes;
    bool m_failed = false;
};
