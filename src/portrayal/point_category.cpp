// PointCategory: the symbol category of a point icon, from the block of the
// feature's object class. The blocks live with their kind of feature
// (point_beacons_buoys.cpp, point_lights.cpp, point_landmarks.cpp,
// point_topmarks.cpp); this file only picks the block.
#include <string_view>

#include "portrayal/point_blocks.h"
#include "portrayal/point_rules.h"

namespace keelson {
namespace {

using Block = point_blocks::Category (*)(RuleContext&, const PointFeature&);

struct BlockEntry {
    std::string_view acronym;
    Block block;
};

// In the order the blocks are tried; the acronyms are distinct, so at most
// one runs.
constexpr BlockEntry kBlocks[] = {
    {"BCNCAR", point_blocks::BCNCAR},
    {"BCNISD", point_blocks::BCNISD},
    {"BCNLAT", point_blocks::BCNLAT},
    {"BCNSAW", point_blocks::BCNSAW},
    {"BCNSPP", point_blocks::BCNSPP},
    {"BOYCAR", point_blocks::BOYCAR},
    {"BOYINB", point_blocks::BOYINB},
    {"BOYISD", point_blocks::BOYISD},
    {"BOYLAT", point_blocks::BOYLAT},
    {"BOYSAW", point_blocks::BOYSAW},
    {"BOYSPP", point_blocks::BOYSPP},
    {"BUISGL", point_blocks::BUISGL},
    {"CHKPNT", point_blocks::CHKPNT},
    {"CURENT", point_blocks::CURENT},
    {"DAMCON", point_blocks::DAMCON},
    {"DAYMAR", point_blocks::DAYMAR},
    {"DISMAR", point_blocks::DISMAR},
    {"FSHFAC", point_blocks::FSHFAC},
    {"HRBFAC", point_blocks::HRBFAC},
    {"LIGHTS", point_blocks::LIGHTS},
    {"LITFLT", point_blocks::LITFLT},
    {"LITVES", point_blocks::LITVES},
    {"LNDMRK", point_blocks::LNDMRK},
    {"MORFAC", point_blocks::MORFAC},
    {"NEWOBJ", point_blocks::NEWOBJ},
    {"OBSTRN", point_blocks::OBSTRN},
    {"PRDARE", point_blocks::PRDARE},
    {"RADSTA", point_blocks::RADSTA},
    {"RDOCAL", point_blocks::RDOCAL},
    {"RCTLPT", point_blocks::RCTLPT},
    {"SLCONS", point_blocks::SLCONS},
    {"SILTNK", point_blocks::SILTNK},
    {"TOPMAR", point_blocks::TOPMAR},
    {"VEGATN", point_blocks::VEGATN},
    {"UWTROC", point_blocks::UWTROC},
    {"WRECKS", point_blocks::WRECKS},
    {"TS_FEB", point_blocks::TS_FEB},
};

constexpr int32_t kNoBlock = -1;

}  // namespace

int32_t PointCategory(RuleContext& context, const PointFeature& point, std::string_view acronym) {
    // Byte-for-byte: no trimming or case folding, so "boylat" or a
    // seven-character text matches nothing.
    for (const BlockEntry& entry : kBlocks) {
        if (entry.acronym == acronym) return entry.block(context, point).value_or(kNoBlock);
    }
    return kNoBlock;
}

}  // namespace keelson
