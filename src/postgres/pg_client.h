// What every libpq user of the project shares: the connection and result
// owners, libpq's messages on one line, and identifier quoting.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include <libpq-fe.h>

namespace keelson {

struct PgConnDeleter {
    void operator()(PGconn* connection) const noexcept { PQfinish(connection); }
};
using PgConnection = std::unique_ptr<PGconn, PgConnDeleter>;
struct PgResultDeleter {
    void operator()(PGresult* result) const noexcept { PQclear(result); }
};
using PgResult = std::unique_ptr<PGresult, PgResultDeleter>;

// libpq's messages end in a newline (sometimes several lines): one line.
std::string OneLine(const char* message);

// `name` as a quoted SQL identifier, escaped by libpq for the connection's
// encoding (a `"` doubled). Throws std::runtime_error when libpq refuses it
// (text invalid in that encoding).
std::string QuotedIdentifier(PGconn* connection, std::string_view name);

}  // namespace keelson
