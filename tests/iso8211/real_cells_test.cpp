// The real NOAA cells: every file reads to its end without a report, and
// the base cells hold as many records of each kind as their DSSI says.
#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "iso8211/iso8211.h"
#include "iso8211/test_util.h"
#include "support/real_cells.h"

namespace keelson {
namespace {

using testing::CplCapture;

// Walks every subfield of every field the way the S-57 loader does and
// returns the number of values read.
int64_t ReadEverySubfield(DataRecord& record) {
    // Counts one value per subfield read, across every repetition of every field, so the total
    // follows the number of values rather than the number of bytes.
    int64_t values = 0;
    for (RecordField& field : record.fields) {
        int32_t offset = 0;
        const int32_t repeats = field.RepetitionCount();
        // The offset carries over from one repetition to the next: repetitions lie back to back,
        // and each starts where the previous one's last subfield stopped consuming.
        for (int32_t r = 0; r < repeats; ++r) {
            for (SubfieldDefinition& subfield : field.definition->subfields) {
                // Past the end the remaining count goes negative: read nothing.
                const unsigned char* at = field.data + std::min(offset, field.size);
                const int32_t left = field.size - offset;
                int32_t consumed = 0;
                // The reader is picked by value type alone, and any type other than integer or
                // float goes through ReadText.
                switch (subfield.valueType) {
                    case SubfieldDefinition::kInteger:
                        subfield.ReadInt(at, left, &consumed);
                        break;
                    case SubfieldDefinition::kFloat:
                        subfield.ReadDouble(at, left, &consumed);
                        break;
                    default:
                        subfield.ReadText(at, left, &consumed);
                }
                // Only the consumed count moves the offset, so the next subfield starts right
                // after this one's bytes.
                offset += consumed;
                ++values;
            }
        }
    }
    return values;
}

TEST(Iso8211RealCells, EveryFileReadsToItsEnd) {
    const std::vector<std::string> files = testing::RealCellFiles(false);
    for (const std::string& path : files) {
        SCOPED_TRACE(path);
        Iso8211File file;
        // Created before Open so that reports from opening, as well as from reading, land in it.
        CplCapture capture;
        ASSERT_EQ(file.Open(path), 1);
        int records = 0;
        int64_t values = 0;
        while (DataRecord* record = file.NextRecord()) {
            ++records;
            // Every record must hold the 0001 record identifier first and at least one field after
            // it; the count test reads fields[1] on the strength of this.
            ASSERT_GE(record->FieldCount(), 2);
            EXPECT_EQ(record->fields[0].definition->tag, "0001");
            values += ReadEverySubfield(*record);
        }
        EXPECT_GT(records, 0);
        // More values than records means the walk read, on average, more than one subfield per
        // record rather than stopping at the record identifier.
        EXPECT_GT(values, records);
        EXPECT_TRUE(capture.reports.empty()) << capture.Describe();

        // The position left by the last read must equal the file size: the reader stopped neither
        // short of the end nor past it.
        VSIStatBufL stat;
        ASSERT_EQ(VSIStatL(path.c_str(), &stat), 0);
        EXPECT_EQ(VSIFTellL(file.file.get()), static_cast<vsi_l_offset>(stat.st_size));
    }
}

// Subfield `name` of a field occurrence, as an integer.
int32_t SubfieldInt(RecordField& field, const std::string& name) {
    // Subfields are read in order from the field's start, because where the named one begins
    // depends on how many bytes each earlier subfield consumed; only the first repetition is
    // searched.
    int32_t offset = 0;
    for (SubfieldDefinition& subfield : field.definition->subfields) {
        int32_t consumed = 0;
        const int32_t value =
            subfield.ReadInt(field.data + std::min(offset, field.size), field.size - offset, &consumed);
        if (subfield.name == name) return value;
        offset += consumed;
    }
    // A missing name fails the test but still returns -1, which is then stored or counted under
    // that value.
    ADD_FAILURE() << "no subfield " << name;
    return -1;
}

TEST(Iso8211RealCells, RecordCountsMatchTheDataSetStructure) {
    const std::vector<std::string> files = testing::RealCellFiles(true);
    for (const std::string& path : files) {
        SCOPED_TRACE(path);
        Iso8211File file;
        ASSERT_EQ(file.Open(path), 1);
        std::map<std::string, int32_t> dssi;
        std::map<int32_t, int32_t> vectorsByRcnm;
        // Feature records by object class range: meta (300-399), collection
        // (400-402), cartographic (500 on), geo (the rest).
        std::map<std::string, int32_t> featuresByGroup;
        int32_t features = 0;
        while (DataRecord* record = file.NextRecord()) {
            // fields[1] is the record's identifier field, such as DSID, VRID or FRID, and its tag
            // decides which counter the record feeds.
            RecordField& identifier = record->fields[1];
            const std::string& tag = identifier.definition->tag;
            if (tag == "DSID") {
                for (RecordField& field : record->fields) {
                    if (field.definition->tag != "DSSI") continue;
                    for (const char* name :
                         {"NOMR", "NOCR", "NOGR", "NOLR", "NOIN", "NOCN", "NOED", "NOFA"}) {
                        // All eight counts are stored, so dssi.size() is 8 as soon as a DSSI field
                        // has been read.
                        dssi[name] = SubfieldInt(field, name);
                    }
                }
            } else if (tag == "VRID") {
                ++vectorsByRcnm[SubfieldInt(identifier, "RCNM")];
            } else if (tag == "FRID") {
                ++features;
                const int32_t objl = SubfieldInt(identifier, "OBJL");
                // For example, OBJL 42 gives geo, 300 gives meta, 402 gives collection, 403 to 499
                // fall back to geo, and 500 gives cartographic.
                const char* group = (objl >= 300 && objl < 400)   ? "meta"
                                    : (objl >= 400 && objl <= 402) ? "collection"
                                    : objl >= 500                  ? "cartographic"
                                                                   : "geo";
                ++featuresByGroup[group];
            }
        }
        ASSERT_EQ(dssi.size(), 8u) << "no DSSI";
        // Vector records are matched by RCNM: 110 to NOIN, 120 to NOCN, 130 to NOED and 140 to
        // NOFA, the DSSI counts of isolated nodes, connected nodes, edges and faces.
        EXPECT_EQ(vectorsByRcnm[110], dssi["NOIN"]);
        EXPECT_EQ(vectorsByRcnm[120], dssi["NOCN"]);
        EXPECT_EQ(vectorsByRcnm[130], dssi["NOED"]);
        EXPECT_EQ(vectorsByRcnm[140], dssi["NOFA"]);
        // The four groups are disjoint and cover every OBJL, so the four DSSI feature counts must
        // add up to the total.
        EXPECT_EQ(features, dssi["NOMR"] + dssi["NOCR"] + dssi["NOGR"] + dssi["NOLR"]);
        EXPECT_EQ(featuresByGroup["meta"], dssi["NOMR"]);
        EXPECT_EQ(featuresByGroup["cartographic"], dssi["NOCR"]);
        EXPECT_EQ(featuresByGroup["geo"], dssi["NOGR"]);
        EXPECT_EQ(featuresByGroup["collection"], dssi["NOLR"]);
        // Keeps the checks from passing on a nearly empty cell.
        EXPECT_GT(features, 1000);
    }
}

}  // namespace
}  // namespace keelson
