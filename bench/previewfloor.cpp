// The floor of POST /rules/preview of a spread rule: a server that answers a
// trivial POST by reading the same rows of the same history file with the
// sqlite3 C API (a read-only connection of its own, one statement, the
// columns the service reads) and running the rule's arithmetic over them in
// a plain loop, as many times as asked (1, or 8 for the preview with the
// seven other hold_for and clear_for). Prints "listening on 127.0.0.1:PORT".
//   bench_previewfloor HISTORY_FILE
// then POST /?a=Kraken&b=Bitstamp&days=30&loops=1&above=300
#include <microhttpd.h>
#include <sqlite3.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace {
struct Row {
    long long minute;
    double open, high, low, close, rate;
    double bid, ask;
};

sqlite3 *db = nullptr;

std::vector<Row> readRows(const char *market, long long fromMs, long long toMs)
{
    std::vector<Row> rows;
    sqlite3_stmt *stmt = nullptr;
    sqlite3_prepare_v2(db,
                       "SELECT minute, open, high, low, close, rate, bid, ask FROM candles"
                       " WHERE market = ? AND minute >= ? AND minute < ? ORDER BY minute",
                       -1, &stmt, nullptr);
    sqlite3_bind_text(stmt, 1, market, -1, SQLITE_TRANSIENT);
    sqlite3_bind_int64(stmt, 2, fromMs);
    sqlite3_bind_int64(stmt, 3, toMs);
    while (sqlite3_step(stmt) == SQLITE_ROW)
        rows.push_back({sqlite3_column_int64(stmt, 0), sqlite3_column_double(stmt, 1), sqlite3_column_double(stmt, 2),
                        sqlite3_column_double(stmt, 3), sqlite3_column_double(stmt, 4), sqlite3_column_double(stmt, 5),
                        sqlite3_column_double(stmt, 6), sqlite3_column_double(stmt, 7)});
    sqlite3_finalize(stmt);
    return rows;
}

// The spread rule over the minutes both markets have: A's close in yuan less
// B's above the line; onsets counted, a minute below ending one (hold_for and
// clear_for as `holdMinutes`, `clearMinutes`).
long long spreadOnsets(const std::vector<Row> &a, const std::vector<Row> &b, double above, int holdMinutes,
                       int clearMinutes)
{
    long long onsets = 0;
    bool firing = false;
    int holding = 0, clearing = 0;
    size_t j = 0;
    for (const Row &r : a) {
        while (j < b.size() && b[j].minute < r.minute)
            ++j;
        if (j == b.size())
            break;
        if (b[j].minute != r.minute)
            continue;
        const long long difference = std::llround(r.close * r.rate) - std::llround(b[j].close * b[j].rate);
        const bool holds = double(difference) > above;
        holding = holds ? holding + 1 : 0;
        clearing = holds ? 0 : clearing + 1;
        if (!firing && holding > holdMinutes) {
            firing = true;
            ++onsets;
        } else if (firing && clearing > clearMinutes) {
            firing = false;
        }
    }
    return onsets;
}

std::string arg(MHD_Connection *c, const char *name, const char *otherwise)
{
    const char *v = MHD_lookup_connection_value(c, MHD_GET_ARGUMENT_KIND, name);
    return v ? v : otherwise;
}

MHD_Result answer(void *, MHD_Connection *c, const char *, const char *method, const char *, const char *,
                  size_t *uploadSize, void **context)
{
    if (!*context) { // the head: the body comes next
        *context = c;
        return MHD_YES;
    }
    if (*uploadSize) { // the body, ignored
        *uploadSize = 0;
        return MHD_YES;
    }
    if (std::strcmp(method, "POST") != 0)
        return MHD_NO;
    const long long now
        = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
              .count();
    const long long from = now - std::atoll(arg(c, "days", "30").c_str()) * 24 * 3600 * 1000;
    const std::vector<Row> a = readRows(arg(c, "a", "Kraken").c_str(), from, now + 1);
    const std::vector<Row> b = readRows(arg(c, "b", "Bitstamp").c_str(), from, now + 1);
    const int loops = std::atoi(arg(c, "loops", "1").c_str());
    const double above = std::atof(arg(c, "above", "300").c_str());
    long long onsets = 0;
    for (int l = 0; l < loops; ++l)
        onsets += spreadOnsets(a, b, above, l, l % 2 ? l : 0);
    const std::string body = "{\"onsets\":" + std::to_string(onsets) + ",\"rows\":" + std::to_string(a.size()) + "}";
    MHD_Response *r
        = MHD_create_response_from_buffer(body.size(), const_cast<char *>(body.data()), MHD_RESPMEM_MUST_COPY);
    MHD_add_response_header(r, "Content-Type", "application/json");
    const MHD_Result ok = MHD_queue_response(c, MHD_HTTP_OK, r);
    MHD_destroy_response(r);
    return ok;
}
} // namespace

int main(int argc, char *argv[])
{
    if (argc < 2)
        return 2;
    // One request at a time, as the service's preview thread takes them: the connection needs no mutex.
    if (sqlite3_open_v2(argv[1], &db, SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX, nullptr) != SQLITE_OK)
        return 1;
    MHD_Daemon *d = MHD_start_daemon(MHD_USE_INTERNAL_POLLING_THREAD | MHD_USE_ERROR_LOG, 0, nullptr, nullptr, &answer,
                                     nullptr, MHD_OPTION_END);
    if (!d)
        return 1;
    std::printf("listening on 127.0.0.1:%u\n", unsigned(MHD_get_daemon_info(d, MHD_DAEMON_INFO_BIND_PORT)->port));
    std::fflush(stdout);
    for (;;)
        std::this_thread::sleep_for(std::chrono::hours(1));
}
