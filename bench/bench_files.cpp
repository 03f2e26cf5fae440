// The files' side of a conversion run, alone: each base cell and the update
// files beside it checked against the exchange-set catalogue that lists
// them, and their lengths and CRC-32s read, as a run does before it reads a
// chart (each catalogue read once, each file once). Prints the seconds it
// took (wall, then CPU), then the files, those a catalogue lists and those
// whose CRC-32 differs from the listed one.
//
//   bench_files CELL...
#include <chrono>
#include <cstdio>
#include <ctime>
#include <string>
#include <vector>

#include "exchange/exchange_set.h"
#include "exchange/file_identity.h"
#include "s57/updates.h"

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s CELL...\n", argv[0]);
        return 2;
    }
    const auto start = std::chrono::steady_clock::now();
    const std::clock_t cpuStart = std::clock();
    keelson::ExchangeSets sets;
    keelson::FileIdentities identities;
    std::vector<keelson::ExchangeSets::Unreadable> unreadable;
    size_t files = 0, listed = 0, differing = 0;
    for (int i = 1; i < argc; ++i) {
        std::vector<std::string> chain = {argv[i]};
        for (std::string& update : keelson::FindUpdateFiles(argv[i])) chain.push_back(std::move(update));
        for (const std::string& path : chain) {
            ++files;
            const auto listing = sets.Find(path, &unreadable);
            keelson::FileIdentity identity;
            std::string error;
            if (!identities.Of(path, identity, error)) {
                std::fprintf(stderr, "%s: %s\n", path.c_str(), error.c_str());
                return 1;
            }
            if (listing) {
                ++listed;
                differing += listing->crc32 != identity.crc32;
            }
        }
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const double cpu = static_cast<double>(std::clock() - cpuStart) / CLOCKS_PER_SEC;
    std::printf("%.6f %.6f %zu %zu %zu\n", seconds, cpu, files, listed, differing);
    return unreadable.empty() ? 0 : 1;
}
