#include "gateway/service/pagelink.h"
#include "proxies/download.h"
#include "gateway/api/ownerapi.h"
#include "gateway/front/ownerkey.h"

#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QNetworkRequest>
#include <QProcess>
#include <QRandomGenerator>
#include <QSaveFile>
#include <QStandardPaths>

namespace Gateway {

namespace {
// One request to the listener, waited for (a few seconds at most: a program
// on the port may never answer): its JSON (empty for an answer that is
// none), or why nothing answered.
std::variant<QJsonObject, QString> askListener(QNetworkAccessManager &network, const QUrl &url, const QByteArray &host,
                                               const std::optional<QByteArray> &post)
{
    QNetworkRequest request(url);
    request.setRawHeader("Host", host);
    request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArray("application/json"));
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    const Proxies::DownloadLimits limits {std::chrono::seconds(5), 64 * 1024};
    QEventLoop loop;
    Proxies::DownloadResult got;
    auto done = [&](const Proxies::DownloadResult &result) {
        got = result;
        loop.quit();
    };
    if (post)
        Proxies::startPost(network, request, *post, limits, &loop, done);
    else
        Proxies::startDownload(network, request, limits, &loop, done);
    loop.exec();
    if (got.status == 0)
        return got.error;
    const QJsonDocument d = QJsonDocument::fromJson(got.body);
    return got.ok() && d.isObject() ? d.object() : QJsonObject();
}
} // namespace

std::variant<QByteArray, QString> askPageCode(const QUrl &page, const OwnerKey &key)
{
    QNetworkAccessManager network;
    network.setProxy(QNetworkProxy::NoProxy); // this machine's own port, never through a proxy
    const QByteArray host = page.authority().toLatin1(); // "127.0.0.1:8787", "[::1]:8787"
    const QString port = QStringLiteral("port %1 of %2").arg(page.port()).arg(page.host());
    const std::variant<QJsonObject, QString> challenged
        = askListener(network, page.resolved(QUrl(QStringLiteral("/owner/challenge"))), host, std::nullopt);
    if (const QString *why = std::get_if<QString>(&challenged))
        return QStringLiteral("no tikvora-quoted answers on %1 (%2): start it (systemctl --user start "
                              "tikvora-quoted), or give the --listen it runs with")
            .arg(port, *why);
    const QByteArray challenge = std::get<QJsonObject>(challenged).value("challenge").toString().toLatin1();
    const QString notOurs = QStringLiteral("the program on %1 is not your tikvora-quoted (it cannot prove it holds "
                                           "your key): no page address given")
                                .arg(port);
    if (challenge.isEmpty())
        return notOurs;
    QByteArray nonce(32, Qt::Uninitialized);
    QRandomGenerator::system()->generate(nonce.begin(), nonce.end());
    nonce = nonce.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals);
    const QJsonObject asked {{"challenge", QString::fromLatin1(challenge)},
                             {"nonce", QString::fromLatin1(nonce)},
                             {"proof", QString::fromLatin1(key.proof(codeRequest(challenge, nonce, host)))}};
    const std::variant<QJsonObject, QString> answered
        = askListener(network, page.resolved(QUrl(QStringLiteral("/owner/code"))), host, QJsonDocument(asked).toJson());
    const QJsonObject *answer = std::get_if<QJsonObject>(&answered);
    const QByteArray code = answer ? answer->value("code").toString().toLatin1() : QByteArray();
    if (!answer || code.isEmpty()
        || !key.proves(serviceAnswer(challenge, nonce, host), answer->value("proof").toString().toLatin1()))
        return notOurs;
    return code;
}

QUrl pageWithCode(const QUrl &page, const QByteArray &code)
{
    QUrl withCode = page;
    withCode.setFragment(QStringLiteral("code=") + QString::fromLatin1(code));
    return withCode;
}

std::optional<QString> openInBrowser(const QUrl &pageWithKey)
{
    // Qt's runtime folder: $XDG_RUNTIME_DIR, or a folder of the user's alone it makes.
    const QString runtime = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
    if (runtime.isEmpty())
        return QStringLiteral("no runtime folder ($XDG_RUNTIME_DIR)");
    const QString folder = runtime + QStringLiteral("/tikvora");
    if (!QDir().mkpath(folder))
        return QStringLiteral("cannot make %1").arg(folder);
    QFile::setPermissions(folder, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    const QString path = folder + QStringLiteral("/open-page.html");
    const QByteArray address = pageWithKey.toEncoded(); // only letters, digits and URL punctuation
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return QStringLiteral("cannot write %1").arg(path);
    file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    file.write("<!doctype html>\n<meta charset=\"utf-8\">\n<meta http-equiv=\"refresh\" content=\"0; url=" + address
               + "\">\n<title>Tikvora</title>\n<a href=\"" + address + "\">Tikvora 行情图</a>\n");
    if (!file.commit())
        return QStringLiteral("cannot write %1").arg(path);
    if (!QProcess::startDetached(QStringLiteral("xdg-open"), {path}))
        return QStringLiteral("cannot run xdg-open");
    return std::nullopt;
}

} // namespace Gateway
