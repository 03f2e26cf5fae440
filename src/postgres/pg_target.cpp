/*
 * Reads target strings through libpq's own connection-string parser. ParseConninfo turns a URI or
 * keyword string into keyword/value pairs. IsPostgresTarget looks in those pairs for a connection
 * keyword, and PrintableTarget writes them back out without the password.
 */
#include "postgres/pg_target.h"

#include <libpq-fe.h>

#include <memory>

namespace keelson {
namespace {

bool StartsWith(const std::string& text, const char* prefix) { return text.rfind(prefix, 0) == 0; }

struct ConninfoDeleter {
    void operator()(PQconninfoOption* options) const noexcept { PQconninfoFree(options); }
};

}  // namespace

std::optional<ConninfoValues> ParseConninfo(const std::string& target) {
    char* error = nullptr;
    const std::unique_ptr<PQconninfoOption, ConninfoDeleter> options(PQconninfoParse(target.c_str(), &error));
    // libpq's parse message is freed on success and on failure alike; its text is not used.
    PQfreemem(error);
    if (!options) return std::nullopt;
    ConninfoValues values;
    // The option array ends at an entry with a null keyword. Keywords the string does not set
    // carry a null value and are skipped.
    for (const PQconninfoOption* option = options.get(); option->keyword != nullptr; ++option) {
        if (option->val != nullptr) values.emplace_back(option->keyword, option->val);
    }
    return values;
}

bool IsPostgresTarget(const std::string& target) {
    if (StartsWith(target, "postgresql://") || StartsWith(target, "postgres://")) return true;
    // Without an '=', the text cannot be a keyword string, so it names a SQLite file and libpq is
    // not asked.
    if (target.find('=') == std::string::npos) return false;
    const auto values = ParseConninfo(target);
    if (!values) return false;
    for (const auto& given : *values) {
        for (const char* named : {"host", "hostaddr", "dbname", "port", "user", "service"}) {
            if (given.first == named) return true;
        }
    }
    return false;
}

std::string PrintableTarget(const std::string& target) {
    const auto values = ParseConninfo(target);
    // On a parse failure, fixed text is returned rather than the target itself, so a password in
    // an unreadable string is not printed.
    if (!values) return "(a PostgreSQL connection string libpq does not understand)";
    std::string printable;
    for (const auto& [keyword, value] : *values) {
        if (keyword == "password") continue;
        if (!printable.empty()) printable += ' ';
        printable += keyword + "=" + value;
    }
    return printable;
}

}  // namespace keelson
