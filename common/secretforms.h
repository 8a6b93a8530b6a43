#pragma once
#include <QString>
#include <QStringList>

namespace Common {

// What may be said of an answer to a request that carried credentials: the
// service's words, with every form in which those credentials travel (and
// come back, echoed in an error) taken out.

// The forms a user and password travel in: each alone, and "user:password"
// as a Basic header carries it (base64, base64url, with and without padding).
QStringList credentialForms(const QString &user, const QString &password);

// `text` with each of `secrets` replaced by "…", in every form a service may
// echo it: as it is, percent-encoded (either case), JSON-escaped. Only the
// secrets themselves: a short one (under 8 characters) where it stands
// alone, not inside a longer word, and none under 3 (no word is taken apart
// for a user called "a"; its Basic form is long enough).
QString scrubbedOf(QString text, const QStringList &secrets);

} // namespace Common
