#include "gateway/front/mhdmessages.h"

#include <cstring>

namespace Gateway {

MHD_Result send(MHD_Connection *connection, const Answer &a)
{
    MHD_Response *response = MHD_create_response_from_buffer(
        std::size_t(a.body.size()), const_cast<char *>(a.body.constData()), MHD_RESPMEM_MUST_COPY);
    if (!response)
        return MHD_NO;
    MHD_add_response_header(response, MHD_HTTP_HEADER_CONTENT_TYPE, a.contentType.constData());
    bool cacheControl = false;
    for (const auto &[name, value] : a.headers) {
        MHD_add_response_header(response, name.constData(), value.constData());
        cacheControl = cacheControl || name.compare(MHD_HTTP_HEADER_CACHE_CONTROL, Qt::CaseInsensitive) == 0;
    }
    if (!cacheControl)
        MHD_add_response_header(response, MHD_HTTP_HEADER_CACHE_CONTROL, "no-store");
    const MHD_Result queued = MHD_queue_response(connection, a.status, response);
    MHD_destroy_response(response);
    return queued;
}

MHD_Result countHeader(void *cls, MHD_ValueKind, const char *key, const char *value)
{
    *static_cast<std::size_t *>(cls) += std::strlen(key) + (value ? std::strlen(value) : 0) + 4;
    return MHD_YES;
}

Request requestOf(MHD_Connection *connection, const char *method, const char *url, QByteArray body, bool ownOrigin)
{
    auto lookup = [connection](MHD_ValueKind kind) {
        return [connection, kind](const char *name) {
            return QByteArray(MHD_lookup_connection_value(connection, kind, name));
        };
    };
    return Request {method, url, lookup(MHD_HEADER_KIND), lookup(MHD_GET_ARGUMENT_KIND), std::move(body), ownOrigin};
}

} // namespace Gateway
