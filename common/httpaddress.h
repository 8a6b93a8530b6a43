#pragma once

class QUrl;

namespace Common {

// Whether `url` is an http or https address with a host: what a download or a post can go to.
bool isHttpAddress(const QUrl &url);

} // namespace Common
