/*
 * Turns libpq's message text into a single line and quotes SQL identifiers through libpq. libpq's
 * escaped buffer is copied into a std::string, then freed with PQfreemem when the owner goes.
 */
#include "postgres/pg_client.h"

#include <stdexcept>

namespace keelson {

std::string OneLine(const char* message) {
    std::string text = message == nullptr ? "" : message;
    while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
    // Trailing newlines and spaces are dropped first, so only inner line breaks become spaces:
    // "a\nb\n" gives "a b".
    for (char& c : text) {
        if (c == '\n') c = ' ';
    }
    return text;
}

std::string QuotedIdentifier(PGconn* connection, std::string_view name) {
    const std::unique_ptr<char, decltype(&PQfreemem)> quoted(PQescapeIdentifier(connection, name.data(), name.size()),
                                                             &PQfreemem);
    if (!quoted) throw std::runtime_error("cannot quote identifier: " + OneLine(PQerrorMessage(connection)));
    return quoted.get();
}

}  // namespace keelson
