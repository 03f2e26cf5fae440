// Chart lifetime, catalogue loading and the cell loader's record dispatch
// with the data set records (DSID, DSPM).
#include <cstdint>
#include <string_view>

#include <cpl_error.h>

#include "catalogue/catalogue.h"
#include "s57/chart.h"
#include "s57/record_codes.h"
#include "s57/field_reader.h"
#include "s57/record_items.h"
#include "s57/report.h"

namespace keelson {

using namespace s57;  // the record codes

// S57Load returns -1 on several paths after its record loop without closing the file, so the file
// stays open until the Chart is destroyed.
Chart::~Chart() { cellFile.Close(); }

// Fills the object-class and attribute code-to-acronym tables from CSV files in the resource
// folder. A file that fails to load is reported and the other is still tried, so a table can stay
// empty without the call failing.
void Chart::LoadCodeNameSystem(std::string resourceFolder) {
    const std::pair<const char*, std::map<int32_t, std::string>*> catalogues[] = {
        {"s57objectclasses.csv", &objectClassAcronyms},
        {"s57attributes.csv", &attributeAcronyms},
    };
    for (const auto& [name, table] : catalogues) {
        const std::string path = CataloguePath(resourceFolder, name);
        if (!LoadCatalogueFile(path, *table)) {
            ReportLine("Chart::LoadCodeNameSystem(): cannot open catalogue file ", path);
        }
    }
}

namespace {

// Unknown codes get a static empty string, so the returned reference stays valid. The attribute
// readers treat empty as no acronym.
const std::string& Lookup(const std::map<int32_t, std::string>& table, int32_t code) {
    static const std::string empty;
    auto it = table.find(code);
    return it == table.end() ? empty : it->second;
}
}  // namespace

const std::string& Chart::ObjectClassAcronym(int32_t objl) const { return Lookup(objectClassAcronyms, objl); }

const std::string& Chart::AttributeAcronym(int32_t attl) const { return Lookup(attributeAcronyms, attl); }

// Returns 0 when every record is read and the DSID and DSPM are present. Returns -1 otherwise,
// after reporting why. Each record's handler is chosen by the tag of its second field.
int32_t Chart::S57Load(const std::string& path) {
    if (!cellFile.Open(path)) {
        ReportLine("Chart::S57Load(): Failed loading file ", path);
        cellFile.Close();
        return -1;
    }
    // Only a backslash splits the directory off. For example, "cells\\A1.000" gives "A1.000",
    // while a path using forward slashes is kept whole.
    const size_t backslash = path.find_last_of('\\');
    fileName = backslash == std::string::npos ? path : path.substr(backslash + 1);

    auto fail = [this](const char* what) {
        ReportLine("Chart::S57Load():", what);
        cellFile.Close();
        return -1;
    };

    // The reader ends the records the same way at the end of the file and on
    // a read failure; only its failure report tells them apart.
    CPLErrorReset();
    // Counted against the DSSI totals: a cell cut at a record boundary
    // reads to its end without any error.
    int64_t featureRecords = 0;
    int64_t vectorRecords = 0;
    // Resets the per-load state so a second load on the same Chart starts from record 1. LeaveOut
    // reports this counter.
    recordNumber_ = 0;
    featureIds_.clear();
    unknownClasses_.clear();
    while (DataRecord* record = cellFile.NextRecord()) {
        ++recordNumber_;
        // The record kind is read from fields[1], so a record with fewer than two fields, or with
        // an undefined second field, stops the load.
        if (record->FieldCount() <= 1 || record->fields[1].definition == nullptr) {
            ReportLine("Chart::S57Load(): Error getting field");
            cellFile.Close();
            return -1;
        }
        const std::string_view kind = FieldTag(record->fields[1]);
        // A cell may hold only one DSID. A second one fails the whole load rather than replacing
        // the first.
        if (kind == "DSID") {
            if (dsidLoaded) {
                ReportLine("Chart::S57ReadDSIDRecord(): DSID already loaded");
                return fail(" error loading dsid record");
            }
            if (dsid.LoadDSIDRecord(*record) != 0) {
                ReportLine("Chart::S57ReadDSIDRecord(): Error loading dsid record");
                return fail(" error loading dsid record");
            }
            dsidLoaded = true;
        } else if (kind == "DSPM") {
            if (dspmLoaded) {
                ReportLine("Chart::S57ReadDSPMRecord(): DSPM already loaded");
                return fail(" error loading dspm record");
            }
            if (dspm.LoadDSPMRecord(*record) != 0) {
                ReportLine("Chart::S57ReadDSPMRecord(): Error loading dspm record");
                return fail(" error loading dspm record");
            }
            dspmLoaded = true;
        } else if (kind == "CATD" || kind == "DDDF" || kind == "DDSI") {
            continue;
        } else if (kind == "FRID") {
            // Counted before the read. A failed read ends the load anyway, so the count only
            // matters after a complete loop.
            ++featureRecords;
            if (S57ReadFeatureRecord(*record) == -1) return fail(" error loading feature record");
        } else if (kind == "VRID") {
            ++vectorRecords;
            if (S57ReadVectorRecord(*record) == -1) return fail(" error loading vector record");
        } else {
            ReportLine("Chart::S57Load(): Unknown leading record name ", FieldName(record->fields[1]));
            cellFile.Close();
            return -1;
        }
    }

    if (CPLGetLastErrorType() == CE_Failure || CPLGetLastErrorType() == CE_Fatal) {
        ReportLine("Chart::S57Load(): Error reading record");
        cellFile.Close();
        return -1;
    }
    if (!dsidLoaded) {
        ReportLine("Chart::S57Load(): DSID not loaded");
        return -1;
    }
    if (!dspmLoaded) {
        ReportLine("Chart::S57Load(): DSPM not loaded");
        return -1;
    }
    // The sums use int64 so four large int32 counts cannot overflow. For example, nomr=2, nocr=0,
    // nogr=10 and nolr=1 expect 13 feature records: reading 12 fails, but reading more than 13
    // passes.
    const int64_t declaredFeatures = int64_t{dsid.nomr} + dsid.nocr + dsid.nogr + dsid.nolr;
    const int64_t declaredVectors = int64_t{dsid.noin} + dsid.nocn + dsid.noed + dsid.nofa;
    if (featureRecords < declaredFeatures || vectorRecords < declaredVectors) {
        ReportLine("Chart::S57Load(): the cell ends early: ", featureRecords, " of ", declaredFeatures,
                   " feature records and ", vectorRecords, " of ", declaredVectors, " vector records read");
        return -1;
    }
    return 0;
}

// Before the DSID is read, every record counts as base-cell data. After that, only a cell whose
// EXPP is not kRevision does.
bool Chart::ReadingBaseCell() const { return !dsidLoaded || dsid.expp != kRevision; }

// Reports a record that was left out, giving its position, tag and RCNM/RCID. It does not stop the
// load.
void Chart::LeaveOut(const char* operation, const char* tag, int32_t rcnm, uint32_t rcid, const std::string& why) {
    ReportLine("Chart::", operation, "(): ", fileName, ": record ", recordNumber_, " (", tag, " ", rcnm, "/", rcid,
               "): ", why);
}

// Needs exactly three fields, with fields[1] holding DSID and fields[2] tagged DSSI. Subfields are
// read in fixed order, and the first short read fails the record.
int32_t DSID::LoadDSIDRecord(DataRecord& record) {
    if (record.FieldCount() != 3) {
        ReportLine("DSID::LoadDSIDRecord(): bad field_count");
        return -1;
    }
    FieldReader dsidField(record.fields[1]);
    if (!dsidField.Int(rcnm) || !dsidField.Int(rcid) || !dsidField.Int(expp) || !dsidField.Int(intu) ||
        !dsidField.Text(dsnm) || !dsidField.Text(edtn) || !dsidField.Text(updn) ||
        !dsidField.Text(uadt) || !dsidField.Text(isdt) || !dsidField.Double(sted) ||
        !dsidField.Int(prsp) || !dsidField.Text(psdn) || !dsidField.Text(pred) ||
        !dsidField.Int(prof) || !dsidField.Int(agen) || !dsidField.Text(comt)) {
        return -1;
    }
    const RecordField& dssiField = record.fields[2];
    if (dssiField.definition == nullptr || dssiField.definition->tag != "DSSI") {
        ReportLine("DSID::LoadDSIDRecord(): Invalid DSSI field name");
        return -1;
    }
    FieldReader dssi(dssiField);
    // The members are read in DSSI subfield order. The NALL value read here later selects UCS-2
    // decoding for national attributes.
    for (int32_t* member : {&dstr, &aall, &nall, &nomr, &nocr, &nogr, &nolr, &noin, &nocn, &noed, &nofa}) {
        if (!dssi.Int(*member)) return -1;
    }
    return 0;
}

// Needs at least two fields and an RCNM of 20. The remaining subfields are then read in order, and
// any fields after fields[1] are ignored.
int32_t DSPM::LoadDSPMRecord(DataRecord& record) {
    if (record.FieldCount() < 2) return -1;
    FieldReader field(record.fields[1]);
    if (!field.Int(rcnm)) return -1;
    if (rcnm != 20) {
        ReportLine("DSPM::LoadDSPMRecord(): bad rcnm");
        return -1;
    }
    for (int32_t* member : {&rcid, &hdat, &vdat, &sdat, &cscl, &duni, &huni, &puni, &coun, &comf, &somf}) {
        if (!field.Int(*member)) return -1;
    }
    if (!field.Text(comt)) return -1;
    return 0;
}

}  // namespace keelson
