// The class blocks of PointCategory, one per object class, and the helpers
// they share. Each block yields the category, or none when it has no row for
// the feature (PointCategory then yields -1).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

#include "portrayal/conventions.h"
#include "portrayal/rule_context.h"

namespace keelson::point_blocks {

using Category = std::optional<int32_t>;

// The category of a class's column table; none when no row holds.
template <std::size_t N>
Category TableCategory(const std::array<rules::Row<int32_t>, N>& table, const RuleContext& context,
                       const Feature& feature) {
    // The class searched for is the one stored in the first row, so the table needs at least one
    // row (N above 0) and that row's klass names the table.
    const int32_t* category = rules::FirstMatch(table, table[0].klass, context, feature);
    // No match gives none, which PointCategory turns into -1. A row code of 0, as in the BUISGL or
    // CURENT otherwise rows, is a real category and is kept apart from none.
    return category != nullptr ? Category(*category) : std::nullopt;
}

// Beacons and buoys.
Category BCNCAR(RuleContext& context, const PointFeature& point);
// This and every other block must keep the signature Category(RuleContext&, const PointFeature&):
// PointCategory stores them as Block pointers of exactly that type.
Category BCNISD(RuleContext& context, const PointFeature& point);
Category BCNLAT(RuleContext& context, const PointFeature& point);
Category BCNSAW(RuleContext& context, const PointFeature& point);
Category BCNSPP(RuleContext& context, const PointFeature& point);
Category BOYCAR(RuleContext& context, const PointFeature& point);
Category BOYINB(RuleContext& context, const PointFeature& point);
Category BOYISD(RuleContext& context, const PointFeature& point);
Category BOYLAT(RuleContext& context, const PointFeature& point);
Category BOYSAW(RuleContext& context, const PointFeature& point);
Category BOYSPP(RuleContext& context, const PointFeature& point);

// Lights, light floats, light vessels.
Category LIGHTS(RuleContext& context, const PointFeature& point);
// LITFLT and LITVES are dispatched separately from LIGHTS in PointCategory's table.
Category LITFLT(RuleContext& context, const PointFeature& point);
Category LITVES(RuleContext& context, const PointFeature& point);

// Landmarks, facilities and dangers.
Category BUISGL(RuleContext& context, const PointFeature& point);
// CHKPNT and the table-driven classes after it get their value from TableCategory in
// point_landmarks.cpp.
Category CHKPNT(RuleContext& context, const PointFeature& point);
Category CURENT(RuleContext& context, const PointFeature& point);
Category DAMCON(RuleContext& context, const PointFeature& point);
Category DISMAR(RuleContext& context, const PointFeature& point);
Category FSHFAC(RuleContext& context, const PointFeature& point);
Category HRBFAC(RuleContext& context, const PointFeature& point);
Category LNDMRK(RuleContext& context, const PointFeature& point);
Category MORFAC(RuleContext& context, const PointFeature& point);
Category NEWOBJ(RuleContext& context, const PointFeature& point);
// Unlike most of this group, OBSTRN, UWTROC and WRECKS work out a depth from several attributes
// instead of reading a column table.
Category OBSTRN(RuleContext& context, const PointFeature& point);
Category PRDARE(RuleContext& context, const PointFeature& point);
Category RADSTA(RuleContext& context, const PointFeature& point);
Category RDOCAL(RuleContext& context, const PointFeature& point);
Category RCTLPT(RuleContext& context, const PointFeature& point);
Category SLCONS(RuleContext& context, const PointFeature& point);
Category SILTNK(RuleContext& context, const PointFeature& point);
Category VEGATN(RuleContext& context, const PointFeature& point);
Category UWTROC(RuleContext& context, const PointFeature& point);
Category WRECKS(RuleContext& context, const PointFeature& point);
Category TS_FEB(RuleContext& context, const PointFeature& point);

// Topmarks and daymarks.
Category DAYMAR(RuleContext& context, const PointFeature& point);
// TOPMAR, like DAYMAR, has its own entry in PointCategory's table.
Category TOPMAR(RuleContext& context, const PointFeature& point);

}  // namespace keelson::point_blocks
