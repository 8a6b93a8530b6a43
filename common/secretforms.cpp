#include "common/secretforms.h"

#include <QByteArray>
#include <QUrl>
#include <algorithm>

namespace Common {

QStringList credentialForms(const QString &user, const QString &password)
{
    QStringList forms;
    if (user.isEmpty() && password.isEmpty())
        return forms;
    forms << user << password;
    const QByteArray pair = (user + u':' + password).toUtf8();
    for (const QByteArray::Base64Options options : {QByteArray::Base64Options(QByteArray::Base64Encoding),
                                                    QByteArray::Base64Options(QByteArray::Base64UrlEncoding),
                                                    QByteArray::Base64Encoding | QByteArray::OmitTrailingEquals,
                                                    QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals})
        forms << QString::fromLatin1(pair.toBase64(options));
    return forms;
}

namespace {
// Percent-encoding with its hexadecimal digits in small letters, as some servers write it.
QString smallHex(const QByteArray &encoded)
{
    QByteArray out = encoded;
    for (qsizetype i = 0; i + 2 < out.size(); ++i)
        if (out.at(i) == '%') {
            out[i + 1] = char(QChar::toLower(char16_t(out.at(i + 1))));
            out[i + 2] = char(QChar::toLower(char16_t(out.at(i + 2))));
        }
    return QString::fromLatin1(out);
}

bool isWordCharacter(QChar c)
{
    return c.isLetterOrNumber() || c == u'_';
}

// `secret` replaced in `text`; a short one only where it is a whole word.
void replaceEach(QString &text, const QString &secret)
{
    const QString hidden = QStringLiteral("…");
    if (secret.size() >= 8) {
        text.replace(secret, hidden);
        return;
    }
    for (qsizetype at = text.indexOf(secret); at >= 0; at = text.indexOf(secret, at)) {
        const qsizetype end = at + secret.size();
        const bool alone = (at == 0 || !isWordCharacter(text.at(at - 1)) || !isWordCharacter(secret.front()))
            && (end == text.size() || !isWordCharacter(text.at(end)) || !isWordCharacter(secret.back()));
        if (alone) {
            text.replace(at, secret.size(), hidden);
            at += hidden.size();
        } else {
            at = end;
        }
    }
}
} // namespace

QString scrubbedOf(QString text, const QStringList &secrets)
{
    QStringList forms;
    for (const QString &secret : secrets) {
        if (secret.size() < 3)
            continue;
        const QByteArray encoded = QUrl::toPercentEncoding(secret);
        forms << secret << QString::fromLatin1(encoded) << smallHex(encoded)
              << QString(secret).replace(u'/', QLatin1String("\\/"));
        // As a form's value: a space as '+'.
        forms << QString::fromLatin1(encoded).replace(QLatin1String("%20"), QLatin1String("+"));
    }
    forms.removeDuplicates();
    // The longest first: a Basic form with its padding before the one without.
    std::stable_sort(forms.begin(), forms.end(),
                     [](const QString &a, const QString &b) { return a.size() > b.size(); });
    for (const QString &form : forms)
        replaceEach(text, form);
    return text;
}

} // namespace Common
