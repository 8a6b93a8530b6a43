#pragma once
#include <QByteArray>
#include <optional>

namespace Gateway {

// A gzip member unpacked (zlib's inflate), for streams whose every message
// comes gzipped in a binary frame; nothing when it is not gzip, is cut short
// or would unpack to more than `maxBytes` (a message is a few hundred bytes).
std::optional<QByteArray> gunzip(const QByteArray &gzip, qsizetype maxBytes = 1024 * 1024);

} // namespace Gateway
