#include "postgres/pg_target.h"

#include <libpq-fe.h>

#include <cstring>
#include <memory>

namespace keelson {
namespace {

struct ConninfoDeleter {
    void operator()(PQconninfoOption* options) const noexcept { PQconninfoFree(options); }
};
using Conninfo = std::unique_ptr<PQconninfoOption, ConninfoDeleter>;

Conninfo Parse(const std::string& target) {
    char* error = nullptr;
    Conninfo options(PQconninfoParse(target.c_str(), &error));
    PQfreemem(error);
    return options;
}

bool StartsWith(const std::string& text, const char* prefix) { return text.rfind(prefix, 0) == 0; }

}  // namespace

bool IsPostgresTarget(const std::string& target) {
    if (StartsWith(target, "postgresql://") || StartsWith(target, "postgres://")) return true;
    if (target.find('=') == std::string::npos) return false;
    const Conninfo options = Parse(target);
    if (!options) return false;
    for (const PQconninfoOption* option = options.get(); option->keyword != nullptr; ++option) {
        if (option->val == nullptr) continue;
        for (const char* keyword : {"host", "hostaddr", "dbname", "port", "user", "service"}) {
            if (std::strcmp(option->keyword, keyword) == 0) return true;
        }
    }
    return false;
}

std::string PrintableTarget(const std::string& target) {
    const Conninfo options = Parse(target);
    if (!options) return "(a PostgreSQL connection string libpq does not understand)";
    std::string printable;
    for (const PQconninfoOption* option = options.get(); option->keyword != nullptr; ++option) {
        if (option->val == nullptr || std::strcmp(option->keyword, "password") == 0) continue;
        if (!printable.empty()) printable += ' ';
        printable += std::string(option->keyword) + "=" + option->val;
    }
    return printable;
}

}  // namespace keelson
