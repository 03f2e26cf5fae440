// FEATURE_COLLECTION: a row per member pointer of each collection, the
// member found by its LNAM among the chart's features.
#include "db_fixture.h"

namespace keelson::testing {
namespace {

using CollectionWriterTest = DbTest;

constexpr int32_t kAgency = 550;

// A feature's LNAM: FIDN its RCID + 1000, FIDS 1.
void Name(Feature& feature) {
    feature.agen = kAgency;
    feature.fidn = feature.rcid + 1000;
    feature.fids = 1;
}

Feature& Collection(Chart& chart, const std::string& acronym, uint32_t rcid, const Attrs& attributes,
                    const std::vector<uint32_t>& memberFidns) {
    Feature feature = MakeFeature<Feature>(acronym, rcid, attributes);
    feature.prim = 255;
    Name(feature);
    for (uint32_t fidn : memberFidns) feature.featurePointers.push_back({kAgency, fidn, 1, 3, ""});
    auto& list = chart.collectionFeatures[feature.objl];
    list.push_back(std::move(feature));
    return list.back();
}

TEST_F(CollectionWriterTest, MembersByLongNameWithTheirClasses) {
    Bind();
    Name(fixture.Point("LIGHTS", 1, 1));
    Name(fixture.Point("WRECKS", 2, 1));
    PointFeature& deleted = fixture.Point("WRECKS", 3, 1);
    Name(deleted);
    deleted.ruin = 2;  // deleted by an update: no member
    Collection(fixture.chart, "C_AGGR", 10, {{"OBJNAM", "Pier"}}, {1002, 1001, 1003, 99});
    // A collection of collections; and one whose class is no collection.
    Collection(fixture.chart, "C_ASSO", 11, {}, {1010, 1001});
    Collection(fixture.chart, "LIGHTS", 12, {}, {1001});

    handler.ProcessFeatureAttributes();
    handler.ProcessFeatureAttributes();  // written again: the key keeps one row each

    const auto rows = QueryRows(handler.Connection(),
                                "SELECT RCID, OBJL, ACRONYM, OBJNAM, SEQ, RIND, MEMBER_LNAM, MEMBER_RCID, MEMBER_OBJL,"
                                " MEMBER_ACRONYM FROM FEATURE_COLLECTION ORDER BY RCID, SEQ");
    const std::vector<std::vector<std::string>> expected = {
        {"10", "400", "C_AGGR", "Pier", "1", "3", "0226000003EA0001", "2", "159", "WRECKS"},
        {"10", "400", "C_AGGR", "Pier", "2", "3", "0226000003E90001", "1", "75", "LIGHTS"},
        {"10", "400", "C_AGGR", "Pier", "3", "3", "0226000003EB0001", "NULL", "NULL", "NULL"},
        {"10", "400", "C_AGGR", "Pier", "4", "3", "0226000000630001", "NULL", "NULL", "NULL"},
        {"11", "401", "C_ASSO", "NULL", "1", "3", "0226000003F20001", "10", "400", "C_AGGR"},
        {"11", "401", "C_ASSO", "NULL", "2", "3", "0226000003E90001", "1", "75", "LIGHTS"},
    };
    EXPECT_EQ(rows, expected);
    // Collections are no features of FEATURE_ATTRIBUTES.
    EXPECT_EQ(Count("FEATURE_ATTRIBUTES"), 2);

    ASSERT_TRUE(handler.RemoveChartRows(handler.ChartUid()));
    EXPECT_EQ(Count("FEATURE_COLLECTION"), 0);
}

}  // namespace
}  // namespace keelson::testing
