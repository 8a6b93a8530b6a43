#pragma once
#include "gateway/front/answer.h"

#include <microhttpd.h>

// What a request and an answer are to libmicrohttpd, for the server thread.
namespace Gateway {

// Sends an answer (its body left out for HEAD by the daemon). Nothing is
// kept unless the answer says how long.
MHD_Result send(MHD_Connection *connection, const Answer &answer);
// Adds the length of one header line ("Name: value\r\n") to the size_t at `cls`.
MHD_Result countHeader(void *cls, MHD_ValueKind kind, const char *key, const char *value);
// The request as a route sees it: its headers and arguments read from the connection when asked.
Request requestOf(MHD_Connection *connection, const char *method, const char *url, QByteArray body, bool ownOrigin);

} // namespace Gateway
