// S-63 exchange sets for one conversion run: each encrypted cell and update
// file of the chart list authenticated, decrypted and unzipped into GDAL's
// memory file system (/vsimem), where the ISO 8211 reader reads it as it
// reads a file on disk. Decrypted bytes never reach the disk; they are gone
// when the object is.
#pragma once

#include <memory>
#include <set>
#include <string>
#include <vector>

#include "s63/permits.h"

namespace keelson::s63 {

// What a caller gives a run that reads encrypted charts.
struct S63Options {
    std::string hwId;  // the installation's HW_ID, or
    std::string userPermit, mKey;  // its user permit with the manufacturer key
    std::vector<std::string> permitFiles;  // PERMIT.TXT files beyond those of the exchange sets
    std::string saKey;  // the scheme administrator's key (IHO.PUB or IHO.CRT); empty: none
    std::string today;  // YYYYMMDD; empty: the date now
};

// Where decrypted copies live: this folder followed by the absolute path of
// the encrypted file.
inline constexpr const char* kDecryptedFolder = "/vsimem/keelson-s63";
// The encrypted file a decrypted copy was made from; the path itself when it is none.
std::string EncryptedPath(const std::string& path);

// A report line as data: a failure ([ERROR]) or a warning ([WARNING]).
struct Notice {
    bool failure = true;
    std::string text;  // without its level word and newline
};

class EncryptedCharts {
public:
    // Reads the permits given (and the SA key) once.
    explicit EncryptedCharts(const S63Options& options);
    ~EncryptedCharts();
    EncryptedCharts(const EncryptedCharts&) = delete;
    EncryptedCharts& operator=(const EncryptedCharts&) = delete;

    // The chart list as the run reads it: each encrypted base cell (one
    // that is no ISO 8211 file) replaced by its decrypted copy, made with
    // its update files' (those that pass) when `applyUpdates`. Plain files
    // stay as listed. What concerns the whole run (the HW_ID, permit files
    // and bad permits in them, the SA key) goes with the first encrypted
    // chart's notices.
    std::vector<std::string> Unlock(const std::vector<std::string>& charts, bool applyUpdates);

    // Chart list entry i: its notices, and whether it was refused (nothing of it is read).
    const std::vector<Notice>& ChartNotices(size_t i) const { return charts_.at(i).notices; }
    bool Refused(size_t i) const { return charts_.at(i).refused; }

    // The permits as read, for a listing.
    const std::vector<CellPermit>& Permits() const { return permits_; }

private:
    struct Chart {
        std::vector<Notice> notices;
        bool refused = false;
    };
    class MemoryFile;
    // Authenticates and decrypts one file into memory; false with notices when refused.
    bool UnlockFile(const std::string& path, std::vector<Notice>& notices);
    const CellPermit* PermitFor(const std::string& cell) const;
    void ReadExchangeSetPermits(const std::string& chartPath);
    void ReadPermits(const std::string& path);

    S63Options options_;
    std::string hwId_;
    bool ready_ = false;  // a HW_ID is known
    bool saKeyRead_ = false;
    std::string saFault_;  // why a key given was not read
    DsaPublicKey saKey_;
    std::vector<CellPermit> permits_;
    std::vector<std::string> permitFilesRead_;
    std::vector<Notice> runNotices_;
    std::vector<Chart> charts_;
    std::vector<std::unique_ptr<MemoryFile>> files_;
    std::set<std::string> decrypted_;  // the encrypted files' absolute paths
};

}  // namespace keelson::s63
