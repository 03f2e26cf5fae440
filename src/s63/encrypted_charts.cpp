/*
 * Decides once per absolute path whether a chart file is an S-63 encrypted cell and whether it may
 * be read, then decrypts accepted files on demand into GDAL memory files. The constructor settles
 * the HW_ID from a user permit or a plain HW_ID, reads the given permit files and the scheme
 * administrator's key, and collects notices for the whole run. Judge checks a file against its
 * signature file, finds its cell permit, searching the exchange set's folders for PERMIT.TXT, and
 * picks the cell key. VerdictOn caches that result in verdicts_ under mutex_. Examine reports each
 * file's notices once, while Open reuses the cached key and digest, checks the bytes again, and
 * decrypts and unzips outside the lock.
 */
#include "s63/encrypted_charts.h"

#include <cpl_vsi.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <ctime>
#include <filesystem>
#include <fstream>

#include "s63/signature.h"
#include "s63/zip_entry.h"

namespace keelson::s63 {
namespace {

namespace fs = std::filesystem;

constexpr const char* kPermitFileName = "PERMIT.TXT";
constexpr int kPermitFolderLevels = 3;  // the cell's folder and those above it searched for PERMIT.TXT
// A valid permit whose expiry is this many days or fewer from today draws the SSE 20 warning; two
// dates 30 days apart give 30, which still warns.
constexpr long kExpiryWarningDays = 30;
constexpr uintmax_t kMaxEncryptedFile = uintmax_t{1} << 30;  // no S-57 file comes near
constexpr uintmax_t kMaxTextFile = uintmax_t{1} << 20;       // a signature file, IHO.PUB or IHO.CRT
// Length of an ISO 8211 leader: Judge reads exactly this many bytes, and IsIso8211 refuses
// anything shorter.
constexpr size_t kHeadSize = 24;

// The whole file, when it is no longer than `limit` (checked before anything is allocated).
bool ReadWholeFile(const std::string& path, uintmax_t limit, Bytes& bytes, std::string& error) {
    std::error_code failed;
    // The size comes from the file system first, so an oversized file is refused before a buffer
    // of its size is allocated.
    const uintmax_t size = fs::file_size(path, failed);
    if (failed) {
        error = failed.message();
        return false;
    }
    if (size > limit) {
        error = std::to_string(size) + " bytes, more than any such file holds";
        return false;
    }
    std::ifstream file(path, std::ios::binary);
    bytes.assign(static_cast<size_t>(size), 0);
    // A short read, for example from a file that shrank after file_size, fails here too, because
    // read sets failbit when fewer than size bytes arrive.
    if (!file || !file.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(size))) {
        error = "not read";
        return false;
    }
    return true;
}

bool ReadText(const std::string& path, std::string& text) {
    Bytes bytes;
    std::string error;
    // Text files share the 1 MiB cap; when the read fails, the caller sees only false and the
    // reason is dropped.
    if (!ReadWholeFile(path, kMaxTextFile, bytes, error)) return false;
    text.assign(bytes.begin(), bytes.end());
    return true;
}

// An ISO 8211 file begins with its leader: five digits of record length,
// the interchange level and the leader identifier "L".
bool IsIso8211(const Bytes& bytes) {
    // A file shorter than a leader fails this check, so Judge treats it as encrypted.
    if (bytes.size() < kHeadSize) return false;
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
    // Normalized so that different spellings of one file map to one key in verdicts_,
    // permitFilesRead_ and foldersSearched_; if absolute() fails, the given path is normalized as
    // it stands.
    return (error ? fs::path(path) : absolute).lexically_normal().string();
}

// Days from one YYYYMMDD date to another.
long DaysBetween(const std::string& from, const std::string& to) {
    // Midnight UTC of each date through timegm, so the difference is a whole number of days
    // whatever the local time zone; the string must start with eight digits.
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

// Each EncryptedCharts made in the process takes the next number, so each run's memory folder name
// is its own.
std::atomic<unsigned long> runCount{0};

}  // namespace

EncryptedCharts::EncryptedCharts(const S63Options& options, std::function<bool()> interrupted)
    : options_(options),
      interrupted_(std::move(interrupted)),
      callerThread_(std::this_thread::get_id()),
      folder_(std::string(kDecryptedFolder) + "/" + std::to_string(++runCount)) {
    // Permit expiry is compared with this date, so it is fixed once here for the whole run.
    if (options_.today.empty()) options_.today = Today();
    std::string error;
    // A user permit takes precedence: its decoded HW_ID is used, and a HW_ID also given only has
    // to match it; after a mismatch or a decoding failure hwId_ stays empty.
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
    // Without a HW_ID, Judge refuses every encrypted file, but plain cells are still read.
    ready_ = !hwId_.empty();
    // Permit files are read only after hwId_ is settled because each cell permit is decrypted
    // under it; with an empty hwId_, every well-formed permit comes back with the SSE 18 reason.
    for (const std::string& path : options_.permitFiles) ReadPermits(path);
    if (options_.saKey.empty()) {
        runNotices_.push_back(Warning("SSE 05: SA certificate file not available: no scheme administrator's key"
                                      " (IHO.PUB or IHO.CRT) given (--sa-key), the data servers' keys are not"
                                      " authenticated"));
        // With no key given, saKeyRead_ stays false and saFault_ stays empty, so Judge checks file
        // signatures with the data server's key without authenticating that key.
        return;
    }
    std::string text;
    bool expired = false;
    if (!ReadText(options_.saKey, text)) {
        // A fault kept in saFault_ makes Judge refuse every encrypted file, not only warn once.
        saFault_ = "SSE 05: SA certificate file is not available";
        runNotices_.push_back(Failure(saFault_ + ": " + options_.saKey));
    } else if (!ParsePublicKey(text, saKey_, error, &expired)) {
        saFault_ = "SSE 08: SA certificate file is in the wrong format or unreadable";
        runNotices_.push_back(Failure(saFault_ + " (" + error + "): " + options_.saKey));
    } else {
        saKeyRead_ = true;
        // An expired SA key is still used for verification; it only adds a warning.
        if (expired) runNotices_.push_back(Warning("SSE 22: SA certificate has expired: " + options_.saKey));
    }
}

EncryptedCharts::~EncryptedCharts() = default;

void EncryptedCharts::ReadExchangeSetPermits(const std::string& chartPath) {
    // Starts at the chart's own folder; PERMIT.TXT is looked for there and in up to two folders
    // above it.
    fs::path folder = fs::path(Absolute(chartPath)).parent_path();
    for (int level = 0; level < kPermitFolderLevels && !folder.empty(); ++level) {
        if (!foldersSearched_.insert(folder.string()).second) break;  // it and those above it searched
        std::error_code error;
        // A directory error ends this folder's scan silently; a permit missing because of it shows
        // later as SSE 11 in Judge.
        for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
            // Names are compared after upper-casing, so permit.txt in any letter case is read.
            if (Upper(it->path().filename().string()) != kPermitFileName) continue;
            ReadPermits(it->path().string());
        }
        // At a file-system root parent_path returns the root itself, so the walk ends there.
        if (folder == folder.parent_path()) break;
        folder = folder.parent_path();
    }
}

void EncryptedCharts::ReadPermits(const std::string& given) {
    const std::string path = Absolute(given);
    // Each permit file is read once per run, keyed by its absolute path, whether the options named
    // it or it was found beside a chart.
    if (!permitFilesRead_.insert(path).second) return;
    const size_t before = permits_.size();
    std::string why;
    // On failure nothing has been appended: a file that cannot be opened or has no :ENC section
    // yields no permits, so the loop below does nothing.
    if (!ReadPermitFile(path, hwId_, options_.today, permits_, why)) {
        runNotices_.push_back(Failure("SSE 11: permit file not read (" + why + "): " + given));
    }
    for (size_t i = before; i < permits_.size(); ++i) {
        // Indices are stored, not pointers, because permits_ grows as more exchange sets are
        // found, and growth can move its elements.
        permitsByCell_[permits_[i].cell].push_back(i);
        // Each bad permit once, when its file is read.
        if (!permits_[i].why.empty()) runNotices_.push_back(Warning(permits_[i].why + ": " + permits_[i].source));
    }
}

const CellPermit* EncryptedCharts::PermitFor(const std::string& cell) const {
    const auto found = permitsByCell_.find(cell);
    if (found == permitsByCell_.end()) return nullptr;
    // Of several (merged files, renewals) a usable one with the latest expiry.
    auto usable = [](const CellPermit* permit) {
        return permit != nullptr &&
               (permit->state == CellPermit::State::kValid || permit->state == CellPermit::State::kExpired);
    };
    // Usable permits rank above unusable ones, then a later expiry ranks higher; YYYYMMDD strings
    // sort in date order. Example: wrong HW_ID, then expired, then valid with a later expiry: best
    // becomes the expired one, then the valid one. If none is usable, the latest unusable one is
    // returned so that Judge can report its reason.
    const CellPermit* best = nullptr;
    for (size_t index : found->second) {
        const CellPermit* permit = &permits_[index];
        if (best == nullptr || (usable(permit) && !usable(best)) ||
            (usable(permit) == usable(best) && permit->expiry > best->expiry)) {
            best = permit;
        }
    }
    return best;
}

EncryptedCharts::Verdict EncryptedCharts::Judge(const std::string& path, const std::string& absolute) {
    Verdict verdict;
    {
        Bytes head(kHeadSize, 0);
        std::ifstream file(absolute, std::ios::binary);
        // An unopenable file is left unjudged, not encrypted, so the ordinary reader reports it.
        if (!file) return verdict;  // the reader reports it
        file.read(reinterpret_cast<char*>(head.data()), static_cast<std::streamsize>(head.size()));
        // gcount trims the head for a file shorter than 24 bytes.
        head.resize(static_cast<size_t>(file.gcount()));
        if (IsIso8211(head)) return verdict;  // a plain cell
    }
    // From here every return is a refusal until a cell key opens the file.
    verdict.encrypted = true;
    // refuse stores the reason in verdict and returns a copy, so every early return carries both
    // the reason and a failure notice naming the path.
    auto refuse = [&](const std::string& why) {
        verdict.refusal = why;
        verdict.notices.push_back(Failure(why + ": " + path));
        return verdict;
    };
    if (!ready_) return refuse("SSE 18: no valid HW_ID, encrypted file not read");
    // Permits beside this chart are loaded the first time a chart from that folder is judged,
    // before the permit lookup below needs them.
    ReadExchangeSetPermits(absolute);
    Bytes encrypted;
    std::string error;
    // The whole file is read now because both the file signature and the key trial need it.
    if (!ReadWholeFile(absolute, kMaxEncryptedFile, encrypted, error)) return refuse("file not read (" + error + ")");

    // Authentication first: nothing of a file its data server did not sign is decrypted.
    const std::string name = fs::path(absolute).filename().string();
    const std::string signatureName = SignatureName(name);
    if (signatureName.empty()) return refuse("SSE 24: ENC signature file not found, no signature name for this name");
    std::string text;
    // The signature file is looked for only in the cell's own folder.
    if (!ReadText((fs::path(absolute).parent_path() / signatureName).string(), text)) {
        return refuse("SSE 24: ENC signature file " + signatureName + " not found");
    }
    SignatureFile signature;
    switch (ParseSignatureFile(text, signature, error)) {
        case SignatureFault::kNone:
            break;
        case SignatureFault::kNoAdministratorSignature:
            return refuse("SSE 07: the SA-signed data server certificate is missing from " + signatureName);
        case SignatureFault::kFormat:
            return refuse("SSE 24: ENC signature format is incorrect (" + error + ") in " + signatureName);
    }
    // With the SA key read, the data server's key text must carry the SA's DSA signature over its
    // SHA-1 digest.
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
    // The digest is kept so that Open can confirm the bytes it decrypts are the bytes
    // authenticated here.
    verdict.digest = Sha1(encrypted.data(), encrypted.size());
    if (!DsaVerify(signature.key, signature.fileR, signature.fileS, verdict.digest.data(), verdict.digest.size(),
                   error)) {
        return refuse("SSE 09: ENC signature is invalid (" + error + ")");
    }

    // The cell name is the file name's first eight characters, upper-cased to match permit lines;
    // a shorter name is taken whole.
    const std::string cell = Upper(name.substr(0, 8));
    const CellPermit* permit = PermitFor(cell);
    if (permit == nullptr) return refuse("SSE 11: cell permit not found for " + cell);
    // A permit with a wrong HW_ID, a malformed line or no Blowfish support refuses the file with
    // that permit's reason and source line.
    if (permit->state != CellPermit::State::kValid && permit->state != CellPermit::State::kExpired) {
        return refuse(permit->why + " (" + permit->source + ")");
    }
    if (permit->state == CellPermit::State::kExpired) {
        verdict.notices.push_back(Warning("SSE 15: subscription service has expired for " + cell + " (permit expired " +
                                          permit->expiry + "), converted all the same: " + path));
    } else if (DaysBetween(options_.today, permit->expiry) <= kExpiryWarningDays) {
        verdict.notices.push_back(Warning("SSE 20: subscription service for " + cell + " expires on " +
                                          permit->expiry + ": " + path));
    }
    // Key 1, then key 2 (issued while a key changes): the one whose first
    // block opens a zip header.
    for (const Bytes* key : {&permit->key1, &permit->key2}) {
        SecretBytes first;
        // Each key decrypts only the first 8-byte block; a file shorter than 8 bytes fails both
        // trials and is refused with SSE 21.
        if (encrypted.size() >= 8 && BlowfishEcb(false, *key, encrypted.data(), 8, first.bytes, error) &&
            LooksLikeZip(first.bytes)) {
            verdict.key = *key;
            verdict.accepted = true;
            return verdict;
        }
    }
    return refuse("SSE 21: decryption failed, no valid cell key found in the permit for " + cell);
}

EncryptedCharts::Verdict& EncryptedCharts::VerdictOn(const std::string& path) {
    const std::string absolute = Absolute(path);
    const auto found = verdicts_.find(absolute);
    if (found != verdicts_.end()) return found->second;
    // Paths under /vsimem/, this run's decrypted files among them, are never judged and count as
    // plain. Every other path is judged once, and references into the std::map stay valid while
    // Examine's loop inserts more entries.
    Verdict verdict = path.rfind("/vsimem/", 0) == 0 ? Verdict{} : Judge(path, absolute);
    return verdicts_[absolute] = std::move(verdict);
}

bool EncryptedCharts::Examine(const std::string& path, const std::vector<std::string>& updates,
                              std::vector<Notice>& notices) {
    const std::lock_guard<std::mutex> lock(mutex_);
    std::vector<Notice> told;
    bool encrypted = false;
    bool accepted = true;
    std::vector<std::string> files = {path};
    files.insert(files.end(), updates.begin(), updates.end());
    for (size_t i = 0; i < files.size(); ++i) {
        Verdict& verdict = VerdictOn(files[i]);
        if (!verdict.encrypted) continue;
        encrypted = true;
        // Only the base cell's verdict decides the result; a refused update adds its notices but
        // leaves the chart accepted.
        if (i == 0) accepted = verdict.accepted;
        // told makes each file's notices appear once, even when several charts share a file.
        if (!verdict.told) told.insert(told.end(), verdict.notices.begin(), verdict.notices.end());
        verdict.told = true;
        // After a refused base cell, the updates are not judged in this call, so none of their
        // notices are produced.
        if (i == 0 && !accepted) break;  // nothing of the chart is read
    }
    // Notices for the whole run (HW_ID, permit files, SA key) wait for the first encrypted file,
    // so a run of plain cells never shows them; they go before that chart's own notices.
    if (encrypted && !runNoticesTold_) {
        notices.insert(notices.end(), runNotices_.begin(), runNotices_.end());
        runNoticesTold_ = true;
    }
    notices.insert(notices.end(), told.begin(), told.end());
    return accepted;
}

bool EncryptedCharts::Open(const std::string& path, OpenedFile& opened) {
    Bytes key;
    Sha1Digest digest{};
    unsigned long number = 0;
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        // The verdict is reached here as well when Examine was never called for this path.
        const Verdict& verdict = VerdictOn(path);
        // False means this source has nothing to do with the file, which is then read as plain;
        // true with an error means refused or failed.
        if (!verdict.encrypted) return false;
        if (!verdict.accepted) {
            opened.error = verdict.refusal;
            return true;
        }
        key = verdict.key;
        digest = verdict.digest;
        // Each open gets a fresh number, so two opens of one file get different memory names.
        number = ++files_;
    }
    // The lock is released and key and digest were copied out, so both threads can decrypt at
    // once; only the constructing thread asks interrupted_.
    if (interrupted_ && std::this_thread::get_id() == callerThread_ && interrupted_()) {
        opened.error = "not decrypted, the run is interrupted";
        return true;
    }
    Bytes encrypted;
    std::string error;
    // The file is read again instead of cached, so memory holds only the files being opened.
    if (!ReadWholeFile(path, kMaxEncryptedFile, encrypted, error)) {
        opened.error = "file not read (" + error + ")";
        return true;
    }
    // The bytes decrypted are the bytes authenticated.
    if (Sha1(encrypted.data(), encrypted.size()) != digest) {
        opened.error = "SSE 09: ENC signature is invalid (the file changed after its signature was checked)";
        return true;
    }
    // Held in opened.keep because the memory file made below does not take ownership of the buffer
    // (FALSE), and the buffer must outlive the handle.
    auto plain = std::make_shared<SecretBytes>();
    {
        // zip lives only inside this block, so the whole decrypted archive is released before the
        // memory file is made; only the first entry's bytes go on.
        SecretBytes zip;
        std::string entry;
        if (!BlowfishEcb(false, key, encrypted.data(), encrypted.size(), zip.bytes, error) ||
            !ReadFirstZipEntry(zip.bytes, entry, plain->bytes, error)) {
            opened.error = "SSE 21: decryption failed (" + error + ")";
            return true;
        }
    }
    // An empty first entry counts as a decryption failure, not as an empty file.
    if (plain->bytes.empty()) {
        opened.error = "SSE 21: decryption failed (the zip entry is empty)";
        return true;
    }
    // Named for the moment the handle is made: the handle keeps the file,
    // so no name of it outlives this call.
    const std::string name = folder_ + "/" + std::to_string(number) + "-" + fs::path(path).filename().string();
    VSILFILE* handle = VSIFileFromMemBuffer(name.c_str(), plain->bytes.data(), plain->bytes.size(), FALSE);
    if (handle == nullptr) {
        opened.error = "SSE 21: decrypted file not made in memory as " + name;
        return true;
    }
    // Unlinking removes only the name; the handle keeps reading the buffer that opened.keep holds.
    VSIUnlink(name.c_str());
    opened.keep = std::move(plain);
    opened.file.reset(handle);
    return true;
}

}  // namespace keelson::s63
