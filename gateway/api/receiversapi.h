#pragma once
#include "push/receivers.h"
#include "gateway/front/ownerkey.h"
#include "gateway/front/routetable.h"
#include "gateway/watch/rulebook.h"

#include <QString>
#include <functional>

namespace Gateway {

// A test message through a receiver of the rules file, for the owner alone:
//   POST /receivers/test  {"receiver": "phone"}: 202 {"receiver", "asked"}
//        once it is on its way; 404 for a name the file has none of. How
//        the service answered (delivered, or "sign not match" in its own
//        words) is that receiver's "last" in /alerts, and so on the page.
// `sendTest` is called on the server's thread with the receiver as the
// rules file has it now (as `book` read it, when the file is as it was
// then: not parsed again): it hands it over to where pushes are sent.
void addReceiverRoutes(RouteTable &routes, const QString &rulesPath, const OwnerKey &key, const RuleBook &book,
                       std::function<void(const Push::Receiver &)> sendTest);

} // namespace Gateway
