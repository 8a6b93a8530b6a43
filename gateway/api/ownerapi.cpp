#include "gateway/api/ownerapi.h"
#include "gateway/api/jsonbodies.h"
#include "common/clock.h"
#include "gateway/front/routetable.h"

#include <QJsonObject>
#include <QMessageAuthenticationCode>
#include <QRandomGenerator>
#include <QtEndian>

#include <algorithm>
#include <map>

namespace Gateway {

namespace {
constexpr qint64 ChallengeLifeMs = 60 * 1000;
constexpr qint64 CodeLifeMs = 5 * 60 * 1000;
constexpr size_t MostCodes = 16; // codes not yet used: the oldest goes first

QByteArray randomText(int bytes)
{
    QByteArray raw(bytes, Qt::Uninitialized);
    QRandomGenerator::system()->generate(raw.begin(), raw.end());
    return raw.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals);
}

// The challenges and codes handed out: on the server's thread alone.
class OwnerCodes {
public:
    OwnerCodes() : m_secret(randomText(32)) { }

    // Made from the time and a secret of this run: nothing to keep, nothing a
    // flood of asking can push out.
    QByteArray challenge(qint64 nowMs) const
    {
        QByteArray when(8, Qt::Uninitialized);
        qToBigEndian<qint64>(nowMs, when.data());
        return (when + QMessageAuthenticationCode::hash(when, m_secret, QCryptographicHash::Sha256).left(16))
            .toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals);
    }
    // Whether `challenge` is one of this run's, fresh and not used; it is used from now on.
    bool take(const QByteArray &challenge, qint64 nowMs)
    {
        const QByteArray raw
            = QByteArray::fromBase64(challenge, QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals);
        if (raw.size() != 24)
            return false;
        const qint64 made = qFromBigEndian<qint64>(raw.constData());
        if (nowMs < made || nowMs - made > ChallengeLifeMs || this->challenge(made) != challenge)
            return false;
        forget(m_used, nowMs - ChallengeLifeMs);
        return m_used.emplace(challenge, made).second;
    }
    QByteArray newCode(qint64 nowMs)
    {
        forget(m_codes, nowMs - CodeLifeMs);
        while (m_codes.size() >= MostCodes)
            m_codes.erase(std::min_element(m_codes.begin(), m_codes.end(),
                                           [](const auto &a, const auto &b) { return a.second < b.second; }));
        const QByteArray code = randomText(32);
        m_codes[code] = nowMs;
        return code;
    }
    // Whether `code` is one made lately and not used; it is used from now on.
    bool spend(const QByteArray &code, qint64 nowMs)
    {
        const auto found = m_codes.find(code);
        if (found == m_codes.end())
            return false;
        const bool fresh = nowMs - found->second <= CodeLifeMs;
        m_codes.erase(found);
        return fresh;
    }

private:
    static void forget(std::map<QByteArray, qint64> &made, qint64 beforeMs)
    {
        for (auto it = made.begin(); it != made.end();)
            it = it->second < beforeMs ? made.erase(it) : std::next(it);
    }

    QByteArray m_secret;
    std::map<QByteArray, qint64> m_used; // challenges used, while they would be fresh
    std::map<QByteArray, qint64> m_codes; // by when each was made
};
} // namespace

QByteArray codeRequest(const QByteArray &challenge, const QByteArray &nonce, const QByteArray &host)
{
    return "tikvora page code\n" + challenge + '\n' + nonce + '\n' + host.toLower();
}

QByteArray serviceAnswer(const QByteArray &challenge, const QByteArray &nonce, const QByteArray &host)
{
    return "tikvora-quoted\n" + challenge + '\n' + nonce + '\n' + host.toLower();
}

void addOwnerRoutes(RouteTable &routes, const OwnerKey &key)
{
    auto codes = std::make_shared<OwnerCodes>();
    routes.add("/owner/challenge", [codes](const Request &, bool) -> Reply {
        return jsonAnswer(200, {{"challenge", QString::fromLatin1(codes->challenge(Common::Clock::sinceBootMs()))}});
    });
    const auto fromOwnPage = [](const Request &head) -> std::optional<Answer> {
        if (!head.ownOrigin)
            return errorAnswer(403, "not from this service's page");
        return std::nullopt;
    };
    routes.add(
        "/owner/code",
        [codes, key](const Request &request, bool) -> Reply {
            const std::optional<QJsonObject> body = jsonObjectOf(request);
            if (!body)
                return errorAnswer(400, "the body is {\"challenge\", \"nonce\", \"proof\"} in JSON");
            const QByteArray challenge = body->value("challenge").toString().toLatin1();
            const QByteArray nonce = body->value("nonce").toString().toLatin1();
            const QByteArray proof = body->value("proof").toString().toLatin1();
            const QByteArray host = request.header("Host").trimmed();
            const qint64 now = Common::Clock::sinceBootMs();
            if (nonce.size() < 16 || !key.proves(codeRequest(challenge, nonce, host), proof)
                || !codes->take(challenge, now))
                return errorAnswer(403, "no proof of the owner's key");
            return jsonAnswer(200,
                        {{"code", QString::fromLatin1(codes->newCode(now))},
                         {"proof", QString::fromLatin1(key.proof(serviceAnswer(challenge, nonce, host)))}});
        },
        "POST", fromOwnPage);
    routes.add(
        "/owner/key",
        [codes, key](const Request &request, bool) -> Reply {
            const std::optional<QJsonObject> body = jsonObjectOf(request);
            if (!body)
                return errorAnswer(400, "the body is {\"code\"} in JSON");
            if (!codes->spend(body->value("code").toString().toLatin1(), Common::Clock::sinceBootMs()))
                return errorAnswer(403, "this page's code was used already or is too old");
            return jsonAnswer(200, {{"key", QString::fromLatin1(key.text())}});
        },
        "POST", fromOwnPage);
}

} // namespace Gateway
