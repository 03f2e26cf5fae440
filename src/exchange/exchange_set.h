// S-57 exchange sets: the catalogue CATALOG.031 at the root of a set lists
// every file of it in CATD records: FILE, its path below the catalogue's
// folder with backslashes ("US5BOSCD\US5BOSCD.000"), and CRCS, its CRC-32 as
// eight hexadecimal digits (empty for files that carry none).
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace keelson {

inline constexpr const char* kCatalogueFileName = "CATALOG.031";

struct CatdEntry {
    std::string file;  // FILE as listed
    std::string crc;   // CRCS as listed
};

// A CATD record whose CRC cannot be used: its file (FILE as listed, or
// which record it is when FILE cannot be read) and why.
struct CatdProblem {
    std::string file;
    std::string reason;
};

// The CATD records of a catalogue file; a record whose CRCS is neither empty
// nor one to eight hexadecimal digits, or that is cut short, goes to
// `problems` instead: only that entry's check is lost. False, with
// `reason`, when it is no ISO 8211 file, has no CATD record or a record
// cannot be read.
bool ReadExchangeCatalogue(const std::string& path, std::vector<CatdEntry>& entries,
                           std::vector<CatdProblem>& problems, std::string& reason);

// The catalogues of the exchange sets one run meets, each read once.
class ExchangeSets {
public:
    ExchangeSets();
    ~ExchangeSets();
    ExchangeSets(const ExchangeSets&) = delete;
    ExchangeSets& operator=(const ExchangeSets&) = delete;

    struct Listing {
        std::string catalogue;  // the catalogue's path
        uint32_t crc32 = 0;
    };
    // A catalogue that cannot be read (`file` empty), or one of its entries.
    struct Unreadable {
        std::string catalogue;
        std::string reason;
        std::string file;
    };

    // The CRC-32 the nearest catalogue that lists `path` gives it: a
    // CATALOG.031 in its folder or a folder above whose entry's FILE ends
    // with the file's path below that folder (compared without regard to
    // case: S-57 names files in upper case, copies may not keep it). None
    // when no catalogue lists it with a CRC. Catalogues that cannot be read
    // are passed over; each is added to `unreadable`, when given, the first
    // time it is met so, and so is each entry of a read catalogue whose CRC
    // cannot be used.
    std::optional<Listing> Find(const std::string& path, std::vector<Unreadable>* unreadable);

    // The files named as `basePath`'s update files (its name with .001,
    // .002, ...) that the nearest catalogue listing `basePath` lists and
    // that exist, in its order: official media may keep them anywhere below
    // the set's root.
    std::vector<std::string> ListedUpdateFiles(const std::string& basePath);

private:
    struct Catalogue;
    // The nearest read catalogue above `file` that lists it, with the file's
    // name and its path below that catalogue's folder; null when none.
    Catalogue* ListingCatalogue(const std::string& file, std::vector<Unreadable>* unreadable, uint32_t* crc);
    Catalogue& At(const std::string& folder);

    std::map<std::string, std::unique_ptr<Catalogue>> folders_;
};

}  // namespace keelson
