#pragma once
#include "push/receivers.h"
#include "support/loopbackserver.h"

#include <QJsonObject>
#include <chrono>
#include <optional>
#include <deque>
#include <functional>
#include <vector>

// A stand-in of one push service on loopback. It checks what that service
// checks, as its documentation says (the token where the service takes it,
// DingTalk's and Feishu's signature and its time, a robot's keyword, the
// body's shape, Telegram's chat_id), and answers as the service does: its
// own success, its refusals in its own words (in a 200's body where it
// answers so), its bound a minute (DingTalk's 20, then errcode 130101).
class StandInReceiver {
public:
    explicit StandInReceiver(Push::ReceiverKind kind);

    // The receiver a user would write for it: the address its app gives.
    Push::Receiver receiver(const QString &name = QStringLiteral("phone")) const;

    const Push::ReceiverKind kind;
    QString token = QStringLiteral("t0ken0f7heR0bot5678");
    QString secret; // DingTalk's, Feishu's: when set, a message must be signed with it
    QString chat = QStringLiteral("-1001234567"); // Telegram's
    QString keyword; // DingTalk's, Feishu's robots may require one in each message
    int perMinute = 0; // messages a minute taken, then its "too many" (0: no bound)
    qint64 minuteMs = 60 * 1000; // what its "minute" is (shortened, with the sender's, to keep tests short)
    // Answers to give before judging (the next requests, in order): "too many"
    // (Telegram's 429 with retry_after, ntfy's 429), or a server error (502).
    // Telegram refuses again what comes before its retry_after is over.
    int retryAfterSeconds = 1;
    enum class Forced {
        TooMany,
        ServerError,
    };
    std::deque<Forced> forced;
    // Refuses every request with the whole of it in its words, as a careless
    // server does: its line, its header fields, its body, its target
    // percent-decoded, and a Basic header's credentials again in base64url.
    bool echoes = false;

    // What it took, each message's text (for the JSON kinds, the field its
    // service shows), and the requests as they came.
    struct Taken {
        QString text;
        QJsonObject json; // the body, for the JSON kinds
        LoopbackServer::Request request;
    };
    const std::vector<Taken> &taken() const { return m_taken; }
    std::function<void(const Taken &)> onTaken; // as each is taken (a benchmark's clock)
    int refused() const { return m_refused; }
    int early() const { return m_early; } // came before the retry_after asked was over
    // The requests that push (a bot's getUpdates aside, which polls() counts).
    int requests() const { return m_server.requestCount() - m_polls; }
    int polls() const { return m_polls; }
    QList<LoopbackServer::Request> requestsSeen() const { return m_server.requests(); }

private:
    QByteArray judge(const LoopbackServer::Request &request);
    // Its refusal of `code`, and its success, in the service's own form.
    QByteArray refusal(const QString &why);
    QByteArray success();
    QByteArray tooMany(int retryAfter);
    // The checks of the signing kinds; why the signature is refused, if it is.
    std::optional<QString> badSignature(const QByteArray &timestamp, const QByteArray &sign, bool inMs) const;

    LoopbackServer m_server;
    std::vector<Taken> m_taken;
    std::deque<qint64> m_minute; // times taken, for the bound a minute
    int m_refused = 0;
    int m_early = 0;
    int m_polls = 0;
    std::optional<std::chrono::steady_clock::time_point> m_notBefore; // Telegram's retry_after, while it runs
};

// A user and password in a receiver's address, with every form of them a
// server may echo (written out here, not made as the program makes them):
// each alone and percent-encoded, "user:password" in base64 and base64url,
// with and without padding.
struct EchoedCredentials {
    static Push::Receiver on(Push::Receiver receiver)
    {
        receiver.url.setUserInfo(QStringLiteral("tikvora%40home:S%C3%A9same~%3E%3Fouvre"), QUrl::StrictMode);
        return receiver;
    }
    static QStringList forms()
    {
        return {QStringLiteral("tikvora@home"), QStringLiteral("tikvora%40home"), QStringLiteral("Sésame~>?ouvre"),
                QStringLiteral("S%C3%A9same~%3E%3Fouvre"), QStringLiteral("dGlrdm9yYUBob21lOlPDqXNhbWV+Pj9vdXZyZQ=="),
                QStringLiteral("dGlrdm9yYUBob21lOlPDqXNhbWV+Pj9vdXZyZQ"),
                QStringLiteral("dGlrdm9yYUBob21lOlPDqXNhbWV-Pj9vdXZyZQ"),
                // Inside the base64 form, past the user (the same in both): the password's part.
                QStringLiteral("OlPDqXNhbWV")};
    }
};
