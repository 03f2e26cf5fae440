/*
 * Decides which files of a run may be read and gathers what a chart is read from. Disk files and
 * GDAL memory files are checked for readability. PlanChart picks the update chain or the lone
 * DSID, and EditionOf records the resulting state with each file's length and CRC-32 through
 * RunFiles. KeptSources copies the files' bytes, and RestoredFiles writes those bytes back into a
 * GDAL memory folder of its own, which is removed when the object is destroyed.
 */
#include "driver/run_files.h"

#include <cpl_vsi.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>

#include "iso8211/iso8211.h"

namespace keelson {
namespace {

// rfind from position 0 can only match at the start, so this is a prefix test against the memory
// folder.
bool InMemory(const std::string& path) { return path.rfind(kMemoryFolder, 0) == 0; }

}  // namespace

bool IsDirectory(const std::string& path) {
    struct stat status {};
    return ::stat(path.c_str(), &status) == 0 && S_ISDIR(status.st_mode);
}

bool IsReadableFile(const std::string& path) {
    // fopen cannot see GDAL memory files, so they are checked through GDAL's virtual file layer
    // instead.
    if (InMemory(path)) {
        VSIStatBufL status;
        return VSIStatL(path.c_str(), &status) == 0 && VSI_ISREG(status.st_mode);
    }
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (file == nullptr) return false;
    struct stat status {};
    // fstat on the opened handle checks the very object that was opened; a directory can open
    // successfully and is rejected only here.
    const bool usable = ::fstat(::fileno(file), &status) == 0 && !S_ISDIR(status.st_mode);
    std::fclose(file);
    return usable;
}

std::string RegistryName(const std::string& path) {
    // Only backslashes split the path: "C:\enc\GB1.000" gives "GB1.000", while a path using '/'
    // comes back whole.
    const size_t backslash = path.find_last_of('\\');
    return backslash == std::string::npos ? path : path.substr(backslash + 1);
}

UpdatePlan PlanChart(const std::string& path, bool applyUpdates, RunFiles& files, const AdmitFile& admit) {
    const std::string name = LastPathComponent(path);
    // A name whose extension UpdateFileNumber reads as above 0 is an update file; it is never
    // planned as a chain, only by its own DSID.
    const bool updateFile = UpdateFileNumber(name, name.substr(0, name.find_last_of('.'))) > 0;
    if (applyUpdates && !updateFile) return PlanUpdates(path, admit, files.ListedUpdateFiles(path));
    UpdatePlan plan;
    plan.valid = ReadCellEdition(path, plan.base);
    return plan;
}

ChartEdition EditionOf(const CellEdition& base, const std::vector<CellEdition>& applied, RunFiles& files) {
    ChartEdition edition;
    edition.edition = base.edition;
    edition.baseUpdate = base.update;
    // The state reached is the last applied update's, or the base cell's own update when none
    // applied.
    edition.update = applied.empty() ? base.update : applied.back().update;
    edition.baseIssueDate = base.issueDate;
    edition.updateIssueDate = applied.empty() ? std::string() : applied.back().issueDate;
    edition.applicationDate = base.applicationDate;
    edition.files.push_back(base.path);
    for (const CellEdition& update : applied) edition.files.push_back(update.path);
    // Identities are pushed in the same order as files, so index i of both describes one file.
    for (const std::string& file : edition.files) edition.identities.push_back(files.IdentityOf(file));
    return edition;
}

bool KeptSources(const std::vector<std::string>& files, std::vector<ChartSource>& sources, const std::string& path) {
    // On failure the function returns early, so `sources` keeps only the files read before the one
    // that failed.
    sources.clear();
    for (const std::string& file : files) {
        ChartSource source{file, {}};
        std::string error;
        if (!ReadFileBytes(file, source.bytes, error)) {
            PrintFailure("[ERROR] %s not read to keep it (%s), chart not written: %s\n", file.c_str(), error.c_str(),
                         path.c_str());
            return false;
        }
        sources.push_back(std::move(source));
    }
    return true;
}

RestoredFiles::RestoredFiles(const std::vector<ChartSource>& sources) {
    // The counter is shared by every instance; with the process id it gives each object a distinct
    // folder, even across threads.
    static std::atomic<unsigned> next{0};
    folder_ = std::string(kMemoryFolder) + "keelson-kept/" + std::to_string(::getpid()) + "-" +
              std::to_string(next++);
    for (const ChartSource& source : sources) {
        const std::string path = folder_ + "/" + LastPathComponent(source.file);
        VsiFile file(VSIFOpenL(path.c_str(), "wb"));
        // Writing stops at the first failure: `paths_` then holds only the files written before
        // it, and `failed_` names the memory path that failed.
        if (!file || VSIFWriteL(source.bytes.data(), 1, source.bytes.size(), file.get()) != source.bytes.size()) {
            failed_ = path;
            return;
        }
        paths_.push_back(path);
    }
}

// The whole folder is removed, including files written before a failure.
RestoredFiles::~RestoredFiles() { VSIRmdirRecursive(folder_.c_str()); }

}  // namespace keelson
