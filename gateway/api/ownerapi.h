#pragma once
#include "gateway/front/ownerkey.h"

#include <QByteArray>
#include <deque>
#include <memory>

namespace Gateway {

class RouteTable;

// How the owner's page gets the key without the key ever being in an
// address, and how `tikvora-quoted --page` knows it speaks to this service
// and not to another program on its port:
//   GET  /owner/challenge  {"challenge"}: fresh, good for a minute
//   POST /owner/code       {"challenge", "nonce", "proof"} where proof is
//        OwnerKey::proof(codeRequest(challenge, nonce, host)), host being the
//        Host asked: {"code", "proof": OwnerKey::proof(serviceAnswer(…))}.
//        The key never goes over the wire; a program that relays the request
//        to the service on another port, or later, gets nothing (the Host or
//        the challenge is another).
//   POST /owner/key        {"code"} from the page: {"key"}, once per code,
//        within five minutes of its making.
void addOwnerRoutes(RouteTable &routes, const OwnerKey &key);

// What the command proves, and what the service proves back.
QByteArray codeRequest(const QByteArray &challenge, const QByteArray &nonce, const QByteArray &host);
QByteArray serviceAnswer(const QByteArray &challenge, const QByteArray &nonce, const QByteArray &host);

} // namespace Gateway
