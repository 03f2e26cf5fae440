// FEATURE_ATTRIBUTES: every feature's attributes as the cell gives them, for
// a client that shows a feature whole (a pick report) rather than the
// presentation columns of the layers; FEATURE_COLLECTION: the members of
// its collections, for the same report.
#include <cstdio>
#include <unordered_map>

#include "db/layer_sink.h"

namespace keelson {
namespace {

void AppendJsonString(std::string& out, std::string_view text) {
    out += '"';
    for (const char c : text) {
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            default:
                if (static_cast<unsigned char>(c) < 0x20) {
                    char escaped[8];
                    std::snprintf(escaped, sizeof escaped, "\\u%04x", static_cast<unsigned>(c));
                    out += escaped;
                } else {
                    out += c;
                }
        }
    }
    out += '"';
}

// An LNAM as one number: AGEN, FIDN, FIDS.
uint64_t LongNameKey(int32_t agen, uint32_t fidn, int32_t fids) {
    // AGEN's low 16 bits go in bits 48-63, FIDN's 32 bits in 16-47 and FIDS's low 16 bits in 0-15;
    // AGEN 550, FIDN 1, FIDS 2 give 0x0226000000010002. Values that differ only above bit 15 of
    // AGEN or FIDS share a key.
    return (static_cast<uint64_t>(agen & 0xFFFF) << 48) | (static_cast<uint64_t>(fidn) << 16) |
           static_cast<uint64_t>(fids & 0xFFFF);
}

// The same packing as LongNameKey, as 16 upper-case hex digits; the buffer holds one more for the
// terminator, so AGEN 550, FIDN 1, FIDS 2 read "0226000000010002".
std::string LongNameText(const FeaturePointer& pointer) {
    char text[17];
    std::snprintf(text, sizeof text, "%04X%08X%04X", static_cast<unsigned>(pointer.agen & 0xFFFF),
                  static_cast<unsigned>(pointer.fidn), static_cast<unsigned>(pointer.fids & 0xFFFF));
    return text;
}

// Visits the features of each objl list in the table's order, skipping those whose ruin is 2.
template <class Table, class Visit>
void ForEachKept(const Table& table, Visit&& visit) {
    for (const auto& [objl, features] : table) {
        for (const auto& feature : features) {
            if (feature.ruin != 2) visit(feature);  // deleted by an update
        }
    }
}

}  // namespace

// The pairs become one JSON object in their given order. A repeated acronym is written twice, and
// no pairs give "{}". A size above 1 means a member is already in, since the text then holds more
// than the opening brace.
std::string AttributesJson(const std::vector<std::pair<std::string, std::string>>& attributes) {
    std::string json = "{";
    for (const auto& [acronym, value] : attributes) {
        if (json.size() > 1) json += ',';
        AppendJsonString(json, acronym);
        json += ':';
        AppendJsonString(json, value);
    }
    return json + "}";
}

void DBH_Layers::ProcessFeatureAttributes() {
    // Without a bound chart or its UID text, neither table is written.
    if (chart == nullptr || chartUidText.empty()) return;
    WriteFeatureAttributes();
    WriteFeatureCollections();  // after the attributes' sink closed: PostgreSQL copies one table at a time
}

// One row per kept point, line and area feature: chart UID, RCID, OBJL, class acronym and the
// attributes as a JSON object. Collection features get no row here.
void DBH_Layers::WriteFeatureAttributes() {
    // Not counted among the layer rows a chart reports.
    const auto sink = OpenLayer(FeatureAttributesSchema());
    if (!sink->Ready()) return;
    // Reused for each row so that its buffer is not allocated again for every feature.
    std::string json;
    const auto write = [&](const Feature& feature) {
        sink->Int(chartUid);
        sink->Int(feature.rcid);
        sink->Int(feature.objl);
        sink->Text(chart->ObjectClassAcronym(feature.objl));
        json = AttributesJson(FeatureAttributeTexts(*chart, feature));
        sink->Text(json);
        sink->EndRow();
    };
    ForEachKept(chart->pointFeatures, write);
    ForEachKept(chart->lineFeatures, write);
    ForEachKept(chart->areaFeatures, write);
}

void DBH_Layers::WriteFeatureCollections() {
    // A chart with no kept collection-class feature opens no FEATURE_COLLECTION sink.
    bool any = false;
    ForEachKept(chart->collectionFeatures, [&](const Feature& f) { any = any || IsCollectionClass(f.objl); });
    if (!any) return;
    const auto sink = OpenLayer(FeatureCollectionSchema());
    if (!sink->Ready()) return;
    // Members are named by LNAM: the chart's features by theirs, the first
    // of an LNAM kept.
    std::unordered_map<uint64_t, const Feature*> byName;
    // try_emplace keeps the first feature of an LNAM; a later one with the same key does not
    // replace it.
    const auto name = [&](const Feature& f) { byName.try_emplace(LongNameKey(f.agen, f.fidn, f.fids), &f); };
    ForEachKept(chart->pointFeatures, name);
    ForEachKept(chart->lineFeatures, name);
    ForEachKept(chart->areaFeatures, name);
    ForEachKept(chart->collectionFeatures, name);
    // One row per feature pointer of each collection, with seq counting from 1 within that
    // collection. The member's RCID, OBJL and acronym are NULL when its LNAM names no kept feature
    // of the chart.
    ForEachKept(chart->collectionFeatures, [&](const Feature& collection) {
        if (!IsCollectionClass(collection.objl)) return;
        const std::string& acronym = chart->ObjectClassAcronym(collection.objl);
        const std::string objnam = DBH_Layers::AttributeValue(collection, "OBJNAM");
        int64_t seq = 0;
        for (const FeaturePointer& pointer : collection.featurePointers) {
            sink->Int(chartUid);
            sink->Int(collection.rcid);
            sink->Int(collection.objl);
            sink->Text(acronym);
            // An absent or empty OBJNAM is written as NULL, not as empty text.
            if (objnam.empty()) {
                sink->Null();
            } else {
                sink->Text(objnam);
            }
            sink->Int(++seq);
            sink->Int(pointer.rind);
            sink->Text(LongNameText(pointer));
            const auto member = byName.find(LongNameKey(pointer.agen, pointer.fidn, pointer.fids));
            if (member == byName.end()) {
                sink->Null();
                sink->Null();
                sink->Null();
            } else {
                sink->Int(member->second->rcid);
                sink->Int(member->second->objl);
                sink->Text(chart->ObjectClassAcronym(member->second->objl));
            }
            sink->EndRow();
        }
    });
}

}  // namespace keelson
