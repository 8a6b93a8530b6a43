#pragma once
#include "gateway/front/answer.h"

#include <QByteArray>
#include <QString>
#include <optional>
#include <variant>

namespace Gateway {

// The service's owner's key: whoever holds it may read and change the alert
// rules (and see where their alerts are pushed). It is made once, from the
// system's random source, and kept in a file that only its user may read;
// the page gets it in its address's fragment, never in a request line.
class OwnerKey {
public:
    // The key kept at `path`, or a new one kept there (its folder made if
    // need be). A key file others may read is made the user's alone first.
    // Why not, when it can be neither read nor made; `said` hears what was done.
    static std::variant<OwnerKey, QString> loadOrMake(const QString &path,
                                                      const std::function<void(const QString &)> &said);

    const QByteArray &text() const { return m_key; }
    // What only the key's holder can write of `text`: HMAC-SHA256 under the
    // key, in hex; and whether `given` is that, compared in constant time.
    QByteArray proof(const QByteArray &text) const;
    bool proves(const QByteArray &text, const QByteArray &given) const;
    // Why `request` may not read or change what is the owner's: 403 from a
    // page of another site, 401 without the key (as "Authorization: Bearer
    // KEY"); nothing when it may.
    std::optional<Answer> refusal(const Request &request) const;

private:
    explicit OwnerKey(QByteArray key);
    bool matches(const QByteArray &given) const;

    QByteArray m_key;
    QByteArray m_digest; // of the key: what a given key's digest is compared with
};

} // namespace Gateway
