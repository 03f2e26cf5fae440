// Everything the loader and the update reader put into a chart, as text:
// two charts are alike for the writers when their texts are equal.
#pragma once

#include <sstream>
#include <string>
#include <vector>

#include "s57/chart.h"

namespace keelson::fuzz {

// The text has one line for the data set records, one for the parameters, then one per feature,
// taking the point, line, area and collection maps in turn and each in its own iteration order.
// After those come isolated nodes, connected nodes and edges, each marked by its leading letter.
inline std::string ChartState(const keelson::Chart& chart) {
    std::ostringstream out;
    // Seventeen significant digits are enough for any double to print uniquely, so two coordinates
    // that differ never print alike.
    out.precision(17);
    const keelson::DSID& d = chart.dsid;
    const keelson::DSPM& m = chart.dspm;
    // The two loaded flags come first, as digits, before the identification fields.
    out << chart.dsidLoaded << chart.dspmLoaded << ' ' << d.expp << ' ' << d.intu << ' ' << d.dsnm << '/' << d.edtn
        << '/' << d.updn << '/' << d.uadt << '/' << d.isdt << ' ' << d.aall << ' ' << d.nall << ' ' << d.agen << '\n';
    out << m.hdat << ' ' << m.vdat << ' ' << m.sdat << ' ' << m.cscl << ' ' << m.duni << ' ' << m.huni << ' ' << m.puni
        << ' ' << m.coun << ' ' << m.comf << ' ' << m.somf << '\n';
    const auto attributes = [&](const std::vector<keelson::AttributeEntry>& list) {
        // Each value is prefixed by its length, so values holding spaces or '=' cannot make two
        // different lists print alike. For example, the value "a b" prints as 3:a b.
        for (const auto& a : list) out << ' ' << a.code << '=' << a.value.size() << ':' << a.value;
    };
    const auto feature = [&](const keelson::Feature& f) {
        out << 'F' << f.rcid << ' ' << f.prim << ' ' << f.objl << ' ' << f.rver << ' ' << f.ruin << ' ' << f.agen
            << ' ' << f.fidn << ' ' << f.fids << ' ' << f.objectName.size() << ':' << f.objectName;
        attributes(f.attributes);
        // The bar separates the two attribute lists, so an attribute that moves from one list to
        // the other changes the text.
        out << " |";
        attributes(f.nationalAttributes);
        for (const auto& p : f.featurePointers) {
            out << " f" << p.agen << '/' << p.fidn << '/' << p.fids << '/' << p.rind;
        }
        for (const auto& p : f.spatialPointers) {
            out << " s" << p.rcnm << '/' << p.rcid << '/' << p.ornt << ',' << p.usag << ',' << p.mask;
        }
        // The spatial record ids follow the pointers, so a difference in either one shows.
        for (uint32_t id : f.spatialRecordIds) out << " i" << id;
        out << '\n';
    };
    for (const auto& [objl, list] : chart.pointFeatures) for (const auto& f : list) feature(f);
    for (const auto& [objl, list] : chart.lineFeatures) for (const auto& f : list) feature(f);
    for (const auto& [objl, list] : chart.areaFeatures) for (const auto& f : list) feature(f);
    for (const auto& [objl, list] : chart.collectionFeatures) for (const auto& f : list) feature(f);
    for (const auto& [rcid, n] : chart.isolatedNodes) {
        out << 'I' << rcid << ' ' << n.rver << ' ' << n.position.x << ',' << n.position.y;
        for (const auto& s : n.soundings) out << ' ' << s.x << ',' << s.y << ',' << s.z;
        attributes(n.attributes);
        out << '\n';
    }
    for (const auto& [rcid, n] : chart.connectedNodes) {
        out << 'C' << rcid << ' ' << n.rver << ' ' << n.position.x << ',' << n.position.y;
        attributes(n.attributes);
        out << '\n';
    }
    for (const auto& [rcid, e] : chart.edges) {
        out << 'E' << rcid << ' ' << e.rver << ' ' << e.beginNode << ' ' << e.endNode;
        for (const auto& p : e.vectorPointers) out << " v" << p.rcnm << '/' << p.rcid << '/' << p.topi;
        for (const auto& p : e.points) out << ' ' << p.x << ',' << p.y;
        attributes(e.attributes);
        out << '\n';
    }
    return out.str();
}

}  // namespace keelson::fuzz
