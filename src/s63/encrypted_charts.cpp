#include "s63/encrypted_charts.h"

#include <cpl_vsi.h>

#include <algorithm>
#include <cctype>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <optional>
#include <set>
#include <sstream>

#include "s57/updates.h"
#include "s63/signature.h"
#include "s63/zip_entry.h"

namespace keelson::s63 {
namespace {

namespace fs = std::filesystem;

constexpr const char* kPermitFileName = "PERMIT.TXT";
constexpr int kPermitFolderLevels = 3;  // the cell's folder and those above it searched for PERMIT.TXT
constexpr long kExpiryWarningDays = 30;

bool ReadWholeFile(const std::string& path, Bytes& bytes) {
    std::ifstream file(path, std::ios::binary);
    if (!file) return false;
    bytes.assign(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
    return !file.bad();
}

bool ReadText(const std::string& path, std::string& text) {
    Bytes bytes;
    if (!ReadWholeFile(path, bytes)) return false;
    text.assign(bytes.begin(), bytes.end());
    return true;
}

// An ISO 8211 file begins with its leader: five digits of record length,
// the interchange level and the leader identifier "L".
bool IsIso8211(const Bytes& bytes) {
    if (bytes.size() < 24) return false;
    for (size_t i = 0; i < 5; ++i) {
        if (!std::isdigit(bytes[i])) return false;
    }
    return bytes[6] == 'L';
}

std::string Upper(std::string text) {
    for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return text;
}

std::string Absolute(const std::string& path) {
    std::error_code error;
    const fs::path absolute = fs::absolute(path, error);
    return (error ? fs::path(path) : absolute).lexically_normal().string();
}

// Days from one YYYYMMDD date to another.
long DaysBetween(const std::string& from, const std::string& to) {
    auto seconds = [](const std::string& date) {
        std::tm day{};
        day.tm_year = std::stoi(date.substr(0, 4)) - 1900;
        day.tm_mon = std::stoi(date.substr(4, 2)) - 1;
        day.tm_mday = std::stoi(date.substr(6, 2));
        return timegm(&day);
    };
    return static_cast<long>((seconds(to) - seconds(from)) / 86400);
}

Notice Failure(const std::string& text) { return {true, text}; }
Notice Warning(const std::string& text) { return {false, text}; }

}  // namespace

std::string EncryptedPath(const std::string& path) {
    const std::string prefix = kDecryptedFolder;
    return path.compare(0, prefix.size(), prefix) == 0 ? path.substr(prefix.size()) : path;
}

// One decrypted file in /vsimem, its bytes held here; unlinked when it goes.
class EncryptedCharts::MemoryFile {
public:
    MemoryFile(std::string path, Bytes bytes) : path_(std::move(path)), bytes_(std::move(bytes)) {
        VSILFILE* file = VSIFileFromMemBuffer(path_.c_str(), bytes_.data(), bytes_.size(), FALSE);
        if (file != nullptr) VSIFCloseL(file);
    }
    ~MemoryFile() { VSIUnlink(path_.c_str()); }
    MemoryFile(const MemoryFile&) = delete;
    MemoryFile& operator=(const MemoryFile&) = delete;

private:
    std::string path_;
    Bytes bytes_;
};

EncryptedCharts::EncryptedCharts(const S63Options& options) : options_(options) {
    if (options_.today.empty()) options_.today = Today();
    std::string error;
    if (!options_.userPermit.empty()) {
        std::string decoded;
        if (DecodeUserPermit(options_.userPermit, options_.mKey, decoded, error)) {
            if (!options_.hwId.empty() && decoded != options_.hwId) {
                runNotices_.push_back(Failure("SSE 17: user permit is invalid, its HW_ID is not the HW_ID given"));
            } else {
                hwId_ = decoded;
            }
        } else {
            runNotices_.push_back(Failure(error));
        }
    } else if (ValidHwId(options_.hwId)) {
        hwId_ = options_.hwId;
    } else {
        runNotices_.push_back(Failure("SSE 18: HW_ID is incorrect format (5 characters expected)"));
    }
    ready_ = !hwId_.empty();
    for (const std::string& path : options_.permitFiles) ReadPermits(path);
    if (options_.saKey.empty()) {
        runNotices_.push_back(Warning("SSE 05: SA certificate file not available: no scheme administrator's key"
                                      " (IHO.PUB or IHO.CRT) given (--sa-key), the data servers' keys are not"
                                      " authenticated"));
        return;
    }
    std::string text;
    bool expired = false;
    if (!ReadText(options_.saKey, text)) {
        saFault_ = "SSE 05: SA certificate file is not available";
        runNotices_.push_back(Failure(saFault_ + ": " + options_.saKey));
    } else if (!ParsePublicKey(text, saKey_, error, &expired)) {
        saFault_ = "SSE 08: SA certificate file is in the wrong format or unreadable";
        runNotices_.push_back(Failure(saFault_ + " (" + error + "): " + options_.saKey));
    } else {
        saKeyRead_ = true;
        if (expired) runNotices_.push_back(Warning("SSE 22: SA certificate has expired: " + options_.saKey));
    }
}

EncryptedCharts::~EncryptedCharts() = default;

void EncryptedCharts::ReadExchangeSetPermits(const std::string& chartPath) {
    fs::path folder = fs::path(Absolute(chartPath)).parent_path();
    for (int level = 0; level < kPermitFolderLevels && !folder.empty(); ++level) {
        std::error_code error;
        for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
            if (Upper(it->path().filename().string()) != kPermitFileName) continue;
            ReadPermits(it->path().string());
        }
        if (folder == folder.parent_path()) break;
        folder = folder.parent_path();
    }
}

void EncryptedCharts::ReadPermits(const std::string& given) {
    const std::string path = Absolute(given);
    if (std::find(permitFilesRead_.begin(), permitFilesRead_.end(), path) != permitFilesRead_.end()) return;
    permitFilesRead_.push_back(path);
    const size_t before = permits_.size();
    std::string why;
    if (!ReadPermitFile(path, hwId_, options_.today, permits_, why)) {
        runNotices_.push_back(Failure("SSE 11: permit file not read (" + why + "): " + given));
    }
    // Each bad permit once, when its file is read.
    for (size_t i = before; i < permits_.size(); ++i) {
        if (!permits_[i].why.empty()) runNotices_.push_back(Warning(permits_[i].why + ": " + permits_[i].source));
    }
}

const CellPermit* EncryptedCharts::PermitFor(const std::string& cell) const {
    // Of several (merged files, renewals) a usable one with the latest expiry.
    const CellPermit* best = nullptr;
    for (const CellPermit& permit : permits_) {
        if (permit.cell != cell) continue;
        const bool usable = permit.state == CellPermit::State::kValid || permit.state == CellPermit::State::kExpired;
        const bool bestUsable = best != nullptr && (best->state == CellPermit::State::kValid ||
                                                    best->state == CellPermit::State::kExpired);
        if (best == nullptr || (usable && !bestUsable) || (usable == bestUsable && permit.expiry > best->expiry)) {
            best = &permit;
        }
    }
    return best;
}

bool EncryptedCharts::UnlockFile(const std::string& path, std::vector<Notice>& notices) {
    const std::string absolute = Absolute(path);
    const std::string name = fs::path(absolute).filename().string();
    auto refuse = [&](const std::string& why) {
        notices.push_back(Failure(why + ": " + path));
        return false;
    };
    if (!ready_) return refuse("SSE 18: no valid HW_ID, encrypted file not read");
    if (decrypted_.count(absolute) != 0) return true;  // listed twice
    Bytes encrypted;
    if (!ReadWholeFile(absolute, encrypted)) return refuse("file not read");

    // Authentication first: nothing of a file its data server did not sign is decrypted.
    const std::string signatureName = SignatureName(name);
    std::string text;
    SignatureFile signature;
    std::string error;
    if (signatureName.empty()) return refuse("SSE 24: no signature file name for this file name");
    const std::string signaturePath = (fs::path(absolute).parent_path() / signatureName).string();
    if (!ReadText(signaturePath, text)) return refuse("SSE 24: ENC signature file " + signatureName + " not found");
    switch (ParseSignatureFile(text, signature, error)) {
        case SignatureFault::kNone:
            break;
        case SignatureFault::kNoAdministratorSignature:
            return refuse("SSE 07: the SA-signed data server certificate is missing from " + signatureName);
        case SignatureFault::kFormat:
            return refuse("SSE 24: ENC signature format is incorrect (" + error + ") in " + signatureName);
    }
    if (saKeyRead_) {
        const Sha1Digest keyDigest =
            Sha1(reinterpret_cast<const unsigned char*>(signature.keyText.data()), signature.keyText.size());
        if (!DsaVerify(saKey_, signature.keyR, signature.keyS, keyDigest.data(), keyDigest.size(), error)) {
            return refuse("SSE 06: the SA-signed data server certificate is invalid, the SA may have issued a new"
                          " key (" + error + ")");
        }
    } else if (!saFault_.empty()) {
        return refuse(saFault_ + ", the data server's key is not authenticated");
    }
    const Sha1Digest fileDigest = Sha1(encrypted.data(), encrypted.size());
    if (!DsaVerify(signature.key, signature.fileR, signature.fileS, fileDigest.data(), fileDigest.size(), error)) {
        return refuse("SSE 09: ENC signature is invalid (" + error + ")");
    }

    const std::string cell = Upper(name.substr(0, 8));
    const CellPermit* permit = PermitFor(cell);
    if (permit == nullptr) return refuse("SSE 11: cell permit not found for " + cell);
    if (permit->state == CellPermit::State::kMalformed || permit->state == CellPermit::State::kWrongHwId) {
        return refuse(permit->why + " (" + permit->source + ")");
    }
    if (permit->state == CellPermit::State::kExpired) {
        notices.push_back(Warning("SSE 15: subscription service has expired for " + cell + " (permit expired " +
                                  permit->expiry + "), converted all the same: " + path));
    } else if (DaysBetween(options_.today, permit->expiry) <= kExpiryWarningDays) {
        notices.push_back(Warning("SSE 20: subscription service for " + cell + " expires on " + permit->expiry +
                                  ": " + path));
    }

    // Key 1, then key 2 (issued while a key changes) when key 1 gives no zip.
    Bytes plain;
    bool opened = false;
    for (const Bytes* key : {&permit->key1, &permit->key2}) {
        if (BlowfishEcb(false, *key, encrypted.data(), encrypted.size(), plain, error) && LooksLikeZip(plain)) {
            opened = true;
            break;
        }
    }
    if (!opened) return refuse("SSE 21: decryption failed, no valid cell key found in the permit for " + cell);
    std::string entry;
    Bytes contents;
    if (!ReadFirstZipEntry(plain, entry, contents, error)) return refuse("SSE 21: decrypted file unreadable (" + error + ")");
    std::fill(plain.begin(), plain.end(), 0);
    decrypted_.insert(absolute);
    files_.push_back(std::make_unique<MemoryFile>(kDecryptedFolder + absolute, std::move(contents)));
    return true;
}

std::vector<std::string> EncryptedCharts::Unlock(const std::vector<std::string>& charts, bool applyUpdates) {
    std::vector<std::string> read = charts;
    charts_.assign(charts.size(), Chart{});
    std::optional<size_t> firstEncrypted;
    for (size_t i = 0; i < charts.size(); ++i) {
        Bytes head;
        {
            std::ifstream file(charts[i], std::ios::binary);
            if (!file) continue;  // the run reports it
            head.resize(24);
            file.read(reinterpret_cast<char*>(head.data()), static_cast<std::streamsize>(head.size()));
            head.resize(static_cast<size_t>(file.gcount()));
        }
        if (IsIso8211(head)) continue;  // a plain cell
        if (!firstEncrypted) firstEncrypted = i;
        ReadExchangeSetPermits(charts[i]);
        Chart& chart = charts_[i];
        if (!UnlockFile(charts[i], chart.notices)) {
            chart.refused = true;
            continue;
        }
        read[i] = kDecryptedFolder + Absolute(charts[i]);
        if (!applyUpdates) continue;
        // An update file refused is left out: the chain ends before it.
        for (const std::string& update : FindUpdateFiles(charts[i])) UnlockFile(update, chart.notices);
    }
    // What concerns the whole run is said once, with the first encrypted
    // chart (where a caller's per-chart results show it); nothing when the
    // list holds none.
    if (firstEncrypted) {
        std::vector<Notice>& first = charts_[*firstEncrypted].notices;
        first.insert(first.begin(), runNotices_.begin(), runNotices_.end());
    }
    return read;
}

}  // namespace keelson::s63
