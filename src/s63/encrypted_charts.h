// S-63 exchange sets for one conversion run. The run reads every chart by
// its own path; this is the run's file source (iso8211/file_source.h): a
// file that is no ISO 8211 file is taken as encrypted, authenticated once
// (its signature file, the data server's key against the SA's, its cell
// permit), and each time the reader opens it, decrypted and unzipped into
// memory behind a handle of GDAL's memory file system under a name of this
// run's own. The plaintext lives while the handle is open and is wiped when
// it closes: memory holds the files being read, and nothing decrypted
// reaches the disk.
#pragma once

#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "iso8211/file_source.h"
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

// Where a run's decrypted files are named: this folder, a number of the
// run's own, then a number and the file's name.
inline constexpr const char* kDecryptedFolder = "/vsimem/keelson-s63";

// A report line as data: a failure ([ERROR]) or a warning ([WARNING]).
struct Notice {
    bool failure = true;
    std::string text;  // without its level word and newline
};

class EncryptedCharts final : public FileSource {
public:
    // Reads the permits given (and the SA key) once. `interrupted`, asked
    // on the constructing thread only, turns further decryption down.
    EncryptedCharts(const S63Options& options, std::function<bool()> interrupted = {});
    ~EncryptedCharts() override;
    EncryptedCharts(const EncryptedCharts&) = delete;
    EncryptedCharts& operator=(const EncryptedCharts&) = delete;

    // A chart's turn: authenticates its base cell `path` and the `updates`
    // beside it (nothing decrypted yet), and adds the S-63 lines of those
    // not told before to `notices`; what concerns the whole run goes with
    // the first encrypted chart. False when the base cell is refused.
    bool Examine(const std::string& path, const std::vector<std::string>& updates, std::vector<Notice>& notices);

    // FileSource: an encrypted file's plaintext, or why there is none.
    bool Open(const std::string& path, OpenedFile& opened) override;

private:
    struct Verdict {
        bool encrypted = false;
        bool accepted = false;
        std::string refusal;  // for a refused file
        std::vector<Notice> notices;
        bool told = false;
        Bytes key;  // the cell key that opens it
        Sha1Digest digest{};  // of the encrypted bytes authenticated
    };
    // The verdict on one file, reached at its first sight. Under the lock.
    Verdict& VerdictOn(const std::string& path);
    Verdict Judge(const std::string& path, const std::string& absolute);
    const CellPermit* PermitFor(const std::string& cell) const;
    void ReadExchangeSetPermits(const std::string& chartPath);
    void ReadPermits(const std::string& path);

    S63Options options_;
    std::function<bool()> interrupted_;
    std::thread::id callerThread_;
    std::string folder_;  // this run's own memory folder
    std::string hwId_;
    bool ready_ = false;  // a HW_ID is known
    bool saKeyRead_ = false;
    std::string saFault_;  // why a key given was not read
    DsaPublicKey saKey_;
    std::vector<CellPermit> permits_;
    std::map<std::string, std::vector<size_t>> permitsByCell_;
    std::set<std::string> permitFilesRead_;
    std::set<std::string> foldersSearched_;
    std::vector<Notice> runNotices_;
    bool runNoticesTold_ = false;
    mutable std::mutex mutex_;  // the reader's thread and the load-ahead thread
    std::map<std::string, Verdict> verdicts_;  // by absolute path
    unsigned long files_ = 0;
};

}  // namespace keelson::s63
