// A light's characteristic as charts abbreviate it beside the light and in
// a pick report: "Fl(2)G.6s12m5M", "Iso.WRG.4s", "Mo(A)".
#pragma once

#include <string>
#include <vector>

namespace keelson::tiles {

// The attributes of one LIGHTS feature the characteristic is made of, as
// FEATURE_ATTRIBUTES keeps them (texts as the cell encodes them, a list
// comma-separated; empty when the cell gives none).
struct LightAttributes {
    std::string litchr, siggrp, colour, sigper, height, valnmr;
};

// The characteristic of one light shown by the LIGHTS features `sectors`
// (one for a light without sectors; the sectors at one position that share
// LITCHR, SIGGRP, SIGPER and HEIGHT): the character (LITCHR), its group
// (SIGGRP, left out when it holds one element), the colours (COLOUR; the
// cell's order for one feature, chart order W R G Y ... for sectors), the
// period in seconds (SIGPER), the elevation in whole metres (HEIGHT) and the
// nominal range in nautical miles (VALNMR; the greatest and least of the
// sectors' when they differ). Empty when the first has no LITCHR known.
std::string LightCharacteristic(const std::vector<LightAttributes>& sectors);

}  // namespace keelson::tiles
