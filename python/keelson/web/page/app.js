// The chart viewer: the server's style over its vector tiles, a settings panel with the list of
// charts, and a feature popup.
// The style carries its own templates ("@token" colours, "$setting" values) in its metadata; the
// panel redraws the chart from them for the mariner's palette, contours and switches.
(function () {
  "use strict";

  const GROUPS = ["soundings", "names", "boundaries", "overscale"];
  // Depths stay in metres in the settings and the data; the panel and the pick report show them in
  // the mariner's unit (the style converts the soundings itself): metres per unit, input step.
  const FOOT = 0.3048;
  const DEPTH_UNITS = { m: { metres: 1, step: "0.5" }, ft: { metres: FOOT, step: "1" },
                        fm: { metres: 6 * FOOT, step: "0.5" } };
  const state = { map: null, settings: null, idle: false, held: false, charts: [], classes: {}, meanings: {} };
  window.keelson = state;

  function getJSON(url) {
    return fetch(url).then(function (response) {
      if (!response.ok) throw new Error(url + ": " + response.status);
      return response.json();
    });
  }

  function resolve(value, palette, settings) {
    if (typeof value === "string") {
      if (value.charAt(0) === "@") return palette[value.slice(1)];
      if (value.charAt(0) === "$") return settings[value.slice(1)];
      return value;
    }
    if (Array.isArray(value)) return value.map(function (v) { return resolve(v, palette, settings); });
    if (value && typeof value === "object") {
      const out = {};
      Object.keys(value).forEach(function (k) { out[k] = resolve(value[k], palette, settings); });
      return out;
    }
    return value;
  }

  // Contours in order: shallow <= safety <= deep, as the server's defaults are.
  function ordered(settings) {
    const s = Object.assign({}, settings);
    ["shallow", "safety", "deep"].forEach(function (k) {
      const v = Number(s[k]);
      s[k] = isFinite(v) && v >= 0 ? v : 0;
    });
    s.safety = Math.max(s.safety, s.shallow);
    s.deep = Math.max(s.deep, s.safety);
    if (!DEPTH_UNITS.hasOwnProperty(s.depth_unit)) s.depth_unit = "m";
    return s;
  }

  function apply(changes) {
    const map = state.map;
    const previous = state.settings;
    const settings = ordered(Object.assign({}, previous, changes || {}));
    const palette = state.metadata["keelson:palettes"][settings.palette];
    state.settings = settings;
    state.metadata["keelson:templates"].forEach(function (template) {
      const layer = resolve(template, palette, settings);
      Object.keys(layer.paint || {}).forEach(function (k) { map.setPaintProperty(layer.id, k, layer.paint[k]); });
      Object.keys(layer.layout || {}).forEach(function (k) { map.setLayoutProperty(layer.id, k, layer.layout[k]); });
      if (layer.filter) map.setFilter(layer.id, layer.filter);
      const group = template.metadata && template.metadata["keelson:group"];
      if (group) map.setLayoutProperty(layer.id, "visibility", settings[group] ? "visible" : "none");
    });
    if (!previous || previous.palette !== settings.palette) {
      map.setSprite(state.metadata["keelson:sprite"].replace("{palette}", settings.palette));
    }
    document.body.dataset.palette = settings.palette;
    showSettings();
    if (!previous || previous.full_light_lines !== settings.full_light_lines) drawSectors();
    return settings;
  }

  // --- the panel ----------------------------------------------------------------------------
  const form = document.getElementById("panel");

  // A depth setting (metres) as the panel shows it: metres as they are, feet and fathoms to a tenth.
  function shownDepth(metres, unit) {
    return unit === "m" ? metres : Math.round(metres / DEPTH_UNITS[unit].metres * 10) / 10;
  }

  function showSettings() {
    const s = state.settings;
    form.palette.value = s.palette;
    form.depth_unit.value = s.depth_unit;
    document.getElementById("depth-unit").textContent = s.depth_unit;
    ["safety", "shallow", "deep"].forEach(function (k) {
      const shown = shownDepth(s[k], s.depth_unit);
      form[k].step = DEPTH_UNITS[s.depth_unit].step;
      form[k].max = String(Math.round(500 / DEPTH_UNITS[s.depth_unit].metres));
      if (Number(form[k].value) !== shown || form[k].value === "") form[k].value = shown;
    });
    form.shades.value = s.two_shades ? "2" : "4";
    GROUPS.forEach(function (g) { form[g].checked = !!s[g]; });
    form.full_light_lines.checked = !!s.full_light_lines;
  }

  form.addEventListener("submit", function (event) {
    event.preventDefault();
    // Enter in the chart filter goes to the first chart listed.
    if (document.activeElement === form.find) {
      const first = document.querySelector("#chart-list li:not([hidden]) button");
      if (first) first.click();
    }
  });
  form.addEventListener("change", function (event) {
    if (event.target === form.find) return;  // the filter is no setting
    const changes = { palette: form.palette.value, two_shades: form.shades.value === "2",
                      depth_unit: form.depth_unit.value };
    // The depth fields are in the unit they were shown in; a field left as shown keeps its metres
    // exactly (a tenth of a foot shown is no reason to move the setting).
    const unit = state.settings.depth_unit;
    ["safety", "shallow", "deep"].forEach(function (k) {
      const typed = Number(form[k].value);
      if (form[k].value !== "" && typed !== shownDepth(state.settings[k], unit)) {
        changes[k] = typed * DEPTH_UNITS[unit].metres;
      }
    });
    GROUPS.forEach(function (g) { changes[g] = form[g].checked; });
    changes.full_light_lines = form.full_light_lines.checked;
    apply(changes);
  });

  // A scale's denominator with its thousands marked, as "en" writes it ("1,234,567"). A whole
  // number is grouped by hand: the first toLocaleString of a page costs it tens of ms.
  function grouped(number) {
    if (!Number.isInteger(number)) return number.toLocaleString("en");
    return String(number).replace(/\B(?=(\d{3})+(?!\d))/g, ",");
  }

  // Display scale: ground metres per CSS pixel over a 0.28 mm pixel, as the tiles choose charts by.
  function displayScale(zoom, latitude) {
    return 40075016.686 * Math.cos(latitude * Math.PI / 180) / (512 * Math.pow(2, zoom)) / 0.00028;
  }

  function showScale() {
    const map = state.map;
    const zoom = map.getZoom();
    const scale = displayScale(zoom, map.getCenter().lat);
    let text = "Scale 1:" + grouped(Math.round(scale)) + " (zoom " + zoom.toFixed(1) + ")";
    const from = firstZoom();
    if (from !== null && zoom < from) text += ". Zoom in: charts are drawn from zoom " + from + ".";
    document.getElementById("scale").textContent = text;
  }

  // --- the popup ----------------------------------------------------------------------------
  function escapeText(text) {
    return String(text).replace(/[&<>"]/g, function (c) {
      return { "&": "&amp;", "<": "&lt;", ">": "&gt;", "\"": "&quot;" }[c];
    });
  }

  const TABLE_NAMES = {
    AREA_DEPARE_10: "depth area", AREA_DRGARE_10: "dredged area", AREA_LNDARE_10: "land area",
    AREA_OBSTRN_10: "obstruction area", AREA_COMMON_A_10: "area fill", AREA_COMMON_L_10: "area boundary",
    AREA_COMMON_M_10: "area symbol", LINE_COMMON_ML_10: "line", POINT_COMMON_ICON_10: "point",
    POINT_SOUNDG_10: "sounding", CHART_COVERAGE: "chart coverage"
  };

  function describe(feature) {
    const p = feature.properties;
    const rows = [];
    const add = function (label, value) {
      if (value !== undefined && value !== null && value !== "") rows.push([label, value]);
    };
    const cls = state.classes[String(p.OBJL)];
    let title;
    if (feature.sourceLayer === "CHART_COVERAGE") {
      title = "Chart " + (p.CHART_NAME || p.CHARTID);
      add("Scale", p.CSCL ? "1:" + grouped(Number(p.CSCL)) : "");
      if (p.SHOWN === "outline") add("Shown", "its outline only: zoom in for its content");
      if (p.OVERSCALE === 1) add("Overscale", "drawn larger than its scale, no more detailed chart here");
    } else {
      title = cls ? cls.acronym + " — " + cls.name : "Object class " + p.OBJL;
      add("Name", p.OBJNAM);
      add("National name", p.NOBJNM);
      const symbols = [p.MarkerName1, p.MarkerName2].filter(function (s) { return s; });
      if (symbols.length) add("Symbols", symbols.join(", "));
      if (p.CATEGORY !== undefined && p.CATEGORY !== null) {
        const meaning = (state.meanings[String(p.OBJL)] || {})[String(p.CATEGORY)];
        add("Category", p.CATEGORY + (meaning ? ": " + meaning : (p.CATEGORY === -1 ? ": no variants" : "")));
      }
      ["FillType", "LineType", "FILLTYPE"].forEach(function (k) { add(k, p[k]); });
      if (p.DRVAL1 !== undefined) add("Depth range", fmtDepth(p.DRVAL1) + " – " + fmtDepth(p.DRVAL2));
      if (p.DEPTH !== undefined) add("Depth", depthText(p.DEPTH));
      if (p.VAL1 !== undefined) add("Values", [p.VAL1, p.VAL2].filter(function (v) { return v !== undefined; }).join(", "));
      add("Light", p.LIGHT_CHARACTERISTIC);
    }
    const chart = state.charts.find(function (c) { return c.CHARTID === p.CHARTID; });
    if (chart) {
      add("Chart", chartName(chart) + ", " + editionText(chart));
    }
    if (feature.sourceLayer !== "CHART_COVERAGE") {
      add("SCAMIN", p.SCAMIN !== undefined ? "1:" + grouped(Number(p.SCAMIN)) : "none (every scale)");
      add("Record", (TABLE_NAMES[feature.sourceLayer] || feature.sourceLayer) + ", RCID " + p.RCID);
    }
    return "<div class=\"chart-feature\"><h2>" + escapeText(title) + "</h2><dl>" +
      rows.map(function (r) { return "<dt>" + escapeText(r[0]) + "</dt><dd>" + escapeText(r[1]) + "</dd>"; }).join("") +
      "</dl></div>";
  }

  function fmtDepth(v) { return v === -10 ? "not given" : depthText(v); }

  // A depth (metres) in the mariner's unit, to a tenth, with the metres beside a converted one; a
  // negative depth is a drying height, in feet where the unit is fathoms.
  function depthText(metres) {
    const m = Number(metres);
    if (metres === "" || metres === null || !isFinite(m)) return String(metres);
    const size = Math.abs(m);
    const unit = state.settings ? state.settings.depth_unit : "m";
    let text = size + " m";
    if (unit === "ft" || (unit === "fm" && m < 0)) {
      text = (size / FOOT).toFixed(1) + " ft (" + text + ")";
    } else if (unit === "fm") {
      const tenths = Math.round(size / FOOT * 10), fathoms = Math.floor(tenths / 60);
      text = fathoms + " fm " + ((tenths - 60 * fathoms) / 10).toFixed(1) + " ft (" + text + ")";
    }
    return m < 0 ? "dries " + text : text;
  }
  state.depthText = depthText;

  // Points first, then lines, then areas; one entry per feature however many layers draw it.
  function featuresAt(point) {
    const map = state.map;
    const box = [[point.x - 5, point.y - 5], [point.x + 5, point.y + 5]];
    const rank = { symbol: 0, circle: 0, line: 1, fill: 2 };
    const seen = {};
    return map.queryRenderedFeatures(box)
      .filter(function (f) { return f.source === "keelson"; })
      .sort(function (a, b) { return rank[a.layer.type] - rank[b.layer.type]; })
      .filter(function (f) {
        const key = f.sourceLayer + ":" + f.properties.CHARTID + ":" + f.properties.RCID;
        if (seen[key]) return false;
        seen[key] = true;
        return true;
      });
  }
  state.featuresAt = featuresAt;

  function showPopup(event) {
    const features = pickedFeatures(event.point);
    if (!features.length) return;
    if (state.popup) state.popup.remove();
    state.popup = new maplibregl.Popup({ maxWidth: "340px", className: "pick-report" })
      .setLngLat(event.lngLat)
      .setHTML(features.map(function (f, i) {
        return describe(f).replace("<div class=\"chart-feature\">", "<div class=\"chart-feature\" data-pick=\"" + i + "\">");
      }).join(""))
      .addTo(state.map);
    fillAttributes(state.popup, features);
  }

  // --- the pick report ------------------------------------------------------------------------
  // Every feature under the click, once however many layers draw it: points, then lines, then
  // areas (topmost first within each, as featuresAt orders them), chart coverage last. Each shows
  // its summary at once and every attribute of the cell (/feature/...) with the catalogue's names,
  // value meanings and units as soon as the server answers.
  let attributeCatalogue = null;
  function attributeNames() {
    if (!attributeCatalogue) {
      attributeCatalogue = getJSON("/assets/attributes.json").catch(function () { return {}; });
    }
    return attributeCatalogue;
  }

  function featureRecord(feature) {
    const p = feature.properties;
    if (feature.sourceLayer === "CHART_COVERAGE" || p.RCID === undefined) return null;
    // A sounding row's RCID is its SOUNDG feature's RCID * 10000 + the sounding's index.
    return { chart: p.CHARTID, rcid: feature.sourceLayer === "POINT_SOUNDG_10" ? Math.floor(p.RCID / 10000) : p.RCID };
  }

  // An area's boundary and centred symbol rows are the area's: ranked by the table, not the drawing.
  function primitiveRank(feature) {
    const table = feature.sourceLayer || "";
    return table.indexOf("POINT_") === 0 ? 0 : table.indexOf("LINE_") === 0 ? 1 : 2;
  }

  function pickedFeatures(point) {
    const seen = {};
    const coverage = [];
    const ranked = featuresAt(point).map(function (f, i) { return [primitiveRank(f), i, f]; })
      .sort(function (a, b) { return a[0] - b[0] || a[1] - b[1]; })
      .map(function (entry) { return entry[2]; });
    const picked = ranked.filter(function (f) {
      const record = featureRecord(f);
      if (!record) {
        coverage.push(f);
        return false;
      }
      const key = record.chart + ":" + record.rcid;
      if (seen[key]) return false;
      seen[key] = true;
      return true;
    });
    return picked.concat(coverage);
  }
  state.pickedFeatures = pickedFeatures;

  // An attribute's label and value in words: enumerated codes by their meanings, measures with units.
  function attributeText(acronym, value, catalogue) {
    const entry = catalogue[acronym] || {};
    let text = value;
    if (value === "") {
      text = "(unknown)";
    } else if (entry.values && (entry.type === "E" || entry.type === "L")) {
      text = value.split(",").map(function (code) { return entry.values[code.trim()] || code; }).join(", ");
    } else if (entry.depth) {
      text = depthText(value);
    } else if (acronym === "SCAMIN" || acronym === "CSCALE") {
      text = "1:" + grouped(Number(value));
    } else if (entry.unit) {
      text = value + " " + entry.unit;
    }
    return [(entry.name || acronym) + " (" + acronym + ")", text];
  }

  // The collections (C_AGGR, C_ASSO) a feature belongs to, each with its name and its members' classes:
  // "C_AGGR Pier lights: BOYLAT, LIGHTS, TOPMAR"; a member the chart lacks shows as "?".
  function collectionsText(collections) {
    if (!collections.length) return "";
    return "<ul class=\"collections\">" + collections.map(function (c) {
      const members = c.members.map(function (m) { return m || "?"; }).join(", ");
      return "<li>" + escapeText(c["class"] + (c.name ? " " + c.name : "") + ": " + members) + "</li>";
    }).join("") + "</ul>";
  }

  function fillAttributes(popup, features) {
    features.forEach(function (feature, index) {
      const record = featureRecord(feature);
      if (!record) return;
      Promise.all([attributeNames(), getJSON("/feature/" + record.chart + "/" + record.rcid + ".json")])
        .then(function (loaded) {
          const element = popup.getElement() && popup.getElement().querySelector("[data-pick=\"" + index + "\"]");
          if (!element) return;
          const attributes = loaded[1].attributes;
          const rows = Object.keys(attributes).map(function (acronym) {
            return attributeText(acronym, attributes[acronym], loaded[0]);
          });
          element.insertAdjacentHTML("beforeend", "<dl class=\"attributes\">" + rows.map(function (r) {
            return "<dt>" + escapeText(r[0]) + "</dt><dd>" + escapeText(r[1]) + "</dd>";
          }).join("") + "</dl>" + collectionsText(loaded[1].collections || []));
        })
        .catch(function () { /* a chart converted before its attributes were kept: the summary stays */ });
    });
  }

  // --- light sectors --------------------------------------------------------------------------
  // Sectors as an ECDIS draws them, made here from the sectored lights (VAL1, VAL2: SECTR1, SECTR2)
  // of the loaded tiles, once each (CHARTID and RCID), so that an arc never depends on which tile
  // holds its light: two dashed legs along the limits and an arc between them at a fixed screen
  // radius, redrawn when a move ends or the view's tiles have come. The limits are bearings from
  // seaward: a leg points from the light along the bearing + 180°. Lights at one position whose
  // sectors overlap take arcs further out. The "full light lines" setting draws the legs to the
  // nominal range.
  const LIGHTS = 75;
  const ARC_PIXELS = 80;        // about 22 mm at 0.28 mm a pixel
  const ARC_STEP_PIXELS = 7;    // between the arcs of overlapping sectors at one position
  const LEG_BEYOND_PIXELS = 14; // legs reach past the outermost arc
  const EARTH_RADIUS = 6371008.8;
  const NAUTICAL_MILE = 1852;
  let drawnSectors = JSON.stringify({ type: "FeatureCollection", features: [] });  // as the style has it

  function metresPerPixel(zoom, latitude) {
    return 40075016.686 * Math.cos(latitude * Math.PI / 180) / (512 * Math.pow(2, zoom));
  }

  // The position `metres` from [lon, lat] along `bearing` (degrees from north), on the sphere.
  function destination(from, bearing, metres) {
    const d = metres / EARTH_RADIUS, b = bearing * Math.PI / 180;
    const f1 = from[1] * Math.PI / 180, l1 = from[0] * Math.PI / 180;
    const f2 = Math.asin(Math.sin(f1) * Math.cos(d) + Math.cos(f1) * Math.sin(d) * Math.cos(b));
    const l2 = l1 + Math.atan2(Math.sin(b) * Math.sin(d) * Math.cos(f1), Math.cos(d) - Math.sin(f1) * Math.sin(f2));
    return [l2 * 180 / Math.PI, f2 * 180 / Math.PI];
  }

  function clockwise(from, to) { return ((to - from) % 360 + 360) % 360; }

  // Two arcs (start and extent, degrees clockwise) overlap when one starts inside the other.
  function overlap(a, b) {
    return clockwise(a.start, b.start) < a.extent - 0.01 || clockwise(b.start, a.start) < b.extent - 0.01;
  }

  function codes(list) {
    return String(list === undefined ? "" : list).split(",").map(Number).filter(function (n) { return n > 0; });
  }

  function sectorLights() {
    const map = state.map;
    if (!map.getSource("keelson")) return [];
    const seen = {};
    return map.querySourceFeatures("keelson", {
      sourceLayer: "POINT_COMMON_ICON_10",
      filter: ["all", ["==", ["get", "OBJL"], LIGHTS], ["has", "VAL1"], ["has", "VAL2"]]
    }).filter(function (f) {
      const key = f.properties.CHARTID + ":" + f.properties.RCID;
      if (seen[key] || f.geometry.type !== "Point") return false;
      seen[key] = true;
      return true;
    }).sort(function (a, b) {  // the same lights give the same data, whatever order the tiles came in
      return a.properties.CHARTID - b.properties.CHARTID || a.properties.RCID - b.properties.RCID;
    });
  }

  function sectorFeatures(lights, zoom, full, faintCodes) {
    const byPosition = {};
    lights.forEach(function (light) {
      const at = light.geometry.coordinates;
      const key = at[0].toFixed(7) + "," + at[1].toFixed(7);
      (byPosition[key] = byPosition[key] || []).push(light);
    });
    const features = [];
    Object.keys(byPosition).forEach(function (key) {
      const group = byPosition[key].map(function (light) {
        const p = light.properties;
        const extent = clockwise(p.VAL1, p.VAL2) || 360;
        return { light: light, start: (p.VAL1 + 180) % 360, extent: extent, level: 0 };
      }).sort(function (a, b) { return a.start - b.start || a.light.properties.RCID - b.light.properties.RCID; });
      const placed = [];
      group.forEach(function (sector) {
        while (placed.some(function (other) { return other.level === sector.level && overlap(other, sector); })) sector.level++;
        placed.push(sector);
      });
      const at = group[0].light.geometry.coordinates;
      const perPixel = metresPerPixel(zoom, at[1]);
      const outer = Math.max.apply(null, group.map(function (s) { return s.level; }));
      const legPixels = ARC_PIXELS + outer * ARC_STEP_PIXELS + LEG_BEYOND_PIXELS;
      group.forEach(function (sector) {
        const p = sector.light.properties;
        const range = Number(p.VALNMR) * NAUTICAL_MILE;
        const leg = full && range > 0 ? range : legPixels * perPixel;
        const id = p.CHARTID + ":" + p.RCID;
        [sector.start, sector.start + sector.extent].forEach(function (bearing) {
          features.push({ type: "Feature", properties: { part: "leg", light: id },
                          geometry: { type: "LineString", coordinates: [at, destination(at, bearing, leg)] } });
        });
        const radius = (ARC_PIXELS + sector.level * ARC_STEP_PIXELS) * perPixel;
        const steps = Math.max(2, Math.ceil(sector.extent / 2));
        const arc = [];
        for (let i = 0; i <= steps; i++) arc.push(destination(at, sector.start + sector.extent * i / steps, radius));
        features.push({ type: "Feature",
                        properties: { part: "arc", light: id, colour: codes(p.COLOUR)[0] || 12,
                                      faint: codes(p.LITVIS).some(function (c) { return faintCodes.indexOf(c) >= 0; }) },
                        geometry: { type: "LineString", coordinates: arc } });
      });
    });
    return { type: "FeatureCollection", features: features };
  }

  function drawSectors() {
    const map = state.map;
    const about = state.metadata && state.metadata["keelson:sectors"];
    if (!map || !about || !state.settings) return;
    const source = map.getSource(about.source);
    if (!source) return;
    const data = sectorFeatures(sectorLights(), map.getZoom(), !!state.settings.full_light_lines, about.faint);
    const text = JSON.stringify(data);
    if (text === drawnSectors) return;
    drawnSectors = text;
    state.lightSectors = data;
    source.setData(data);
  }
  state.drawSectors = drawSectors;

  // The smallest zoom at which any chart is drawn (null when none is).
  function firstZoom() {
    const zooms = state.charts.map(function (c) { return c.minzoom; })
      .filter(function (z) { return typeof z === "number"; });
    return zooms.length ? Math.min.apply(null, zooms) : null;
  }

  // --- finding charts -----------------------------------------------------------------------
  function chartName(chart) { return String(chart.CHART_NAME || chart.CHARTID).split(/[\\/]/).pop(); }

  function hasBounds(chart) {
    return Array.isArray(chart.bounds) && chart.bounds.length === 4 && chart.bounds.every(isFinite);
  }

  // Charts in groups: two charts belong to one group when the gap between their bounds is at most
  // `gap` degrees of latitude (longitudes count by the cosine of the latitude), so a harbour's cells
  // and the approach chart around them are one group, and charts of another coast another. Groups
  // are ordered by their number of charts, most first; equal groups keep the order of the list.
  const GROUP_GAP = 1;  // degrees of latitude: 60 nautical miles

  function chartGroups(charts, gap) {
    gap = gap === undefined ? GROUP_GAP : gap;
    const placed = charts.filter(hasBounds);
    const parent = placed.map(function (c, i) { return i; });
    const root = function (i) { while (parent[i] !== i) i = parent[i] = parent[parent[i]]; return i; };
    const distance = function (a, b) {
      const cos = Math.cos(((a[1] + a[3] + b[1] + b[3]) / 4) * Math.PI / 180);
      const dx = Math.max(0, a[0] - b[2], b[0] - a[2]) * cos;
      const dy = Math.max(0, a[1] - b[3], b[1] - a[3]);
      return Math.sqrt(dx * dx + dy * dy);
    };
    for (let i = 0; i < placed.length; i++) {
      for (let j = i + 1; j < placed.length; j++) {
        if (distance(placed[i].bounds, placed[j].bounds) <= gap) parent[root(j)] = root(i);
      }
    }
    const groups = {};
    const order = [];
    placed.forEach(function (chart, i) {
      const r = root(i);
      if (!groups[r]) { groups[r] = []; order.push(r); }
      groups[r].push(chart);
    });
    return order.map(function (r) { return groups[r]; })
      .sort(function (a, b) { return b.length - a.length; });  // a stable sort: ties keep the list's order
  }

  function chartBounds(charts) {
    const boxes = charts.map(function (c) { return c.bounds; }).filter(function (b) { return b && b.length === 4; });
    if (!boxes.length) return null;
    return [[Math.min.apply(null, boxes.map(function (b) { return b[0]; })),
             Math.min.apply(null, boxes.map(function (b) { return b[1]; }))],
            [Math.max.apply(null, boxes.map(function (b) { return b[2]; })),
             Math.max.apply(null, boxes.map(function (b) { return b[3]; }))]];
  }

  // Where the page opens without a position: the largest group of charts, at the zoom its first
  // chart is drawn from when the whole group is smaller than that (centred on that chart).
  function openingView(charts) {
    const group = chartGroups(charts)[0];
    if (!group) return null;
    const zooms = group.filter(function (c) { return typeof c.minzoom === "number"; });
    const first = zooms.length ? zooms.reduce(function (a, b) { return b.minzoom < a.minzoom ? b : a; }) : null;
    return { bounds: chartBounds(group), charts: group, first: first };
  }

  // Room for the panel at the left of a fitted view, where the map is wide enough to spare it.
  function fitPadding() {
    const width = state.map ? state.map.getCanvas().clientWidth : window.innerWidth;
    const panel = form.getBoundingClientRect().right + 10;
    return width > 2.5 * panel ? { top: 30, bottom: 30, right: 60, left: panel + 20 } : 20;
  }

  // Flies to a chart: its bounds fill the view, zoomed in to where its content is drawn if need be.
  function showChart(chart) {
    const map = state.map;
    const b = chart.bounds;
    const camera = map.cameraForBounds([[b[0], b[1]], [b[2], b[3]]], { padding: fitPadding() });
    if (!camera) return;
    if (typeof chart.minzoom === "number" && camera.zoom < chart.minzoom) {
      camera.center = [(b[0] + b[2]) / 2, (b[1] + b[3]) / 2];
      camera.zoom = chart.minzoom;
    }
    map.flyTo(Object.assign(camera, { maxDuration: 2500 }));
  }

  function scaleText(cscl) {
    return cscl ? "1:" + grouped(Number(cscl)) : "scale not given";
  }

  function editionText(chart) {
    const known = function (v) { return v !== null && v !== undefined && v !== ""; };
    return (known(chart.EDTN) ? "edition " + chart.EDTN : "edition not given") +
      (known(chart.UPDN) ? ", update " + chart.UPDN : "");
  }

  // The list of charts in the panel, by name; typing in the filter keeps the names that hold it.
  function listCharts() {
    const list = document.getElementById("chart-list");
    const charts = state.charts.filter(hasBounds).slice().sort(function (a, b) {
      return chartName(a) < chartName(b) ? -1 : chartName(a) > chartName(b) ? 1 : 0;
    });
    list.textContent = "";
    charts.forEach(function (chart) {
      const item = document.createElement("li");
      item.dataset.name = chartName(chart).toLowerCase();
      const button = document.createElement("button");
      button.type = "button";
      button.dataset.chartid = chart.CHARTID;
      button.title = "Show this chart";
      const name = document.createElement("strong");
      name.textContent = chartName(chart);
      const about = document.createElement("span");
      about.textContent = scaleText(chart.CSCL) + ", " + editionText(chart);
      button.append(name, about);
      button.addEventListener("click", function () { showChart(chart); });
      item.append(button);
      list.append(item);
    });
    filterCharts();
  }

  function filterCharts() {
    const wanted = form.find.value.trim().toLowerCase();
    const items = document.querySelectorAll("#chart-list li");
    let shown = 0;
    items.forEach(function (item) {
      item.hidden = item.dataset.name.indexOf(wanted) < 0;
      if (!item.hidden) shown++;
    });
    document.getElementById("chart-count").textContent =
      wanted ? "(" + shown + " of " + items.length + ")" : "(" + items.length + ")";
  }

  form.find.addEventListener("input", filterCharts);

  state.chartGroups = chartGroups;
  state.openingView = openingView;
  state.showChart = showChart;

  // --- start ------------------------------------------------------------------------------
  // The catalogue's names are for the popup only: the chart does not wait for them.
  const names = Promise.all([getJSON("/assets/objectclasses.json"), getJSON("/assets/categories.json")])
    .then(function (loaded) {
      state.classes = loaded[0] || {};
      state.meanings = loaded[1] || {};
    });

  // The shader programs that draw the layers of a tile, made as the tile comes in while the
  // frames are held: without a GPU each takes 10-20 ms, and the first frame would wait for them
  // all. Which program draws a layer is MapLibre's choice, followed here; a program not made now
  // is made when first drawn.
  function makePrograms(map, tile) {
    const painter = map.painter;
    if (!painter || typeof painter.useProgram !== "function" || !tile.buckets) return;
    Object.keys(tile.buckets).forEach(function (id) {
      const bucket = tile.buckets[id];
      function has(property) { return map.getPaintProperty(id, property) !== undefined; }
      function make(program, part) {
        const configuration = part && part.programConfigurations && part.programConfigurations.get(id);
        if (configuration) painter.useProgram(program, configuration);
      }
      try {
        const type = map.getLayer(id).type;
        if (type === "fill") {
          make(has("fill-pattern") ? "fillPattern" : "fill", bucket);
          if (map.getPaintProperty(id, "fill-antialias") !== false) {
            make(has("fill-pattern") && !has("fill-outline-color") ? "fillOutlinePattern" : "fillOutline", bucket);
          }
        } else if (type === "line") {
          make(has("line-pattern") ? "linePattern" : has("line-dasharray") ? "lineSDF" :
               has("line-gradient") ? "lineGradient" : "line", bucket);
        } else if (type === "symbol") {
          if (bucket.hasIconData()) make(bucket.sdfIcons ? "symbolSDF" : "symbolIcon", bucket.icon);
          if (bucket.hasTextData()) make("symbolSDF", bucket.text);
        }
      } catch (error) {
        // made when first drawn
      }
    });
  }

  // The hold below reaches into MapLibre (Map#_render, the painter's programs, a tile's buckets),
  // which a release may change without notice: it is made for this build alone (the one pinned in
  // pyproject.toml, whose maplibre package serves it) and any other is left to draw as it does.
  const HELD_MAPLIBRE = "5.3.0";

  // A renderer without a GPU pays for every frame: for each layer, and for the copy of the frame
  // the page is shown from; and a frame is drawn for each tile as it comes in. The map draws its
  // first frames only to ask its sources for the tiles of the view, and the next once these are
  // all in (the light sectors made from them too), or after `most` ms, so that a slow server still
  // shows its progress. Meanwhile the programs of the tiles are made. Frames are the map's own;
  // without them nothing is held.
  function holdFirstDrawing(map, sourceIds, most) {
    const draw = map._render;
    if (maplibregl.getVersion() !== HELD_MAPLIBRE || typeof draw !== "function") return false;
    map.on("sourcedata", makeProgramsWhileHeld);
    function makeProgramsWhileHeld(event) {
      if (map._render === draw) map.off("sourcedata", makeProgramsWhileHeld);
      else if (event.sourceId === sourceIds[0] && event.tile) makePrograms(map, event.tile);
    }
    const until = performance.now() + most;
    let asked = false;  // whether a frame has asked the sources for the view's tiles
    function loaded(id) {
      const source = map.getSource(id);
      return !!source && source.loaded();
    }
    map._render = function () {
      if (performance.now() < until) {
        if (!sourceIds.every(loaded)) return this;  // nothing to ask for yet
        if (!asked) {
          asked = true;
          return draw.apply(this, arguments);
        }
        if (!sourceIds.every(function (id) { return map.isSourceLoaded(id); })) return this;
      }
      map._render = draw;  // the map's own again
      return draw.apply(this, arguments);
    };
    // No tile may come to ask for the frame that draws what is in.
    setTimeout(function () { map.triggerRepaint(); }, most);
    return true;
  }

  // The panel is shown once the chart is drawn (or after 3 s): without a GPU, rastering its text
  // and controls takes a quarter of a second that the chart's first frame would wait for.
  function showPanel() { document.body.dataset.drawn = ""; }

  state.ready = Promise.all([getJSON(document.body.dataset.style), getJSON(document.body.dataset.charts)])
    .then(function (loaded) {
      const style = loaded[0];
      state.charts = loaded[1] || [];
      state.metadata = style.metadata;
      // No fading: a chart shows what it shows at once, and the map is idle as soon as it is drawn.
      const options = { container: "map", style: style, hash: true, maxPitch: 0, dragRotate: false,
                        fadeDuration: 0, attributionControl: { compact: true },
                        validateStyle: false };  // the server's style is generated and tested; checking it again costs the load
      const opening = openingView(state.charts);
      const hasHash = /^#\d/.test(window.location.hash);
      if (!hasHash && opening) {
        options.bounds = opening.bounds;
        options.fitBoundsOptions = { padding: fitPadding() };
      }
      const map = new maplibregl.Map(options);
      state.map = map;
      const sectors = style.metadata["keelson:sectors"];
      state.held = holdFirstDrawing(map, sectors ? ["keelson", sectors.source] : ["keelson"], 3000);
      map.once("idle", showPanel);
      setTimeout(showPanel, 3000);
      // Open on the charts where they are drawn: not below the zoom their first chart is drawn from.
      if (!hasHash && opening && opening.first && map.getZoom() < opening.first.minzoom) {
        const b = opening.first.bounds;
        map.jumpTo({ center: [(b[0] + b[2]) / 2, (b[1] + b[3]) / 2], zoom: opening.first.minzoom });
      }
      listCharts();
      map.addControl(new maplibregl.NavigationControl({ showCompass: false }), "top-right");
      map.addControl(new maplibregl.ScaleControl({ unit: "nautical" }), "bottom-right");
      state.settings = ordered(style.metadata["keelson:settings"]);
      showSettings();
      map.on("movestart", function () { state.idle = false; });
      map.on("idle", function () {
        state.idle = true;
        if (state.firstIdle === undefined) state.firstIdle = performance.now();  // ms since the page's navigation
      });
      map.on("move", showScale);
      // Sectors follow the view: when a move ends, and when the tiles it asked for have all come
      // (before the map is idle, so that idle still means all is drawn).
      map.on("moveend", drawSectors);
      map.on("sourcedata", function (event) {
        if (event.sourceId === "keelson" && event.tile && map.isSourceLoaded("keelson")) drawSectors();
      });
      map.on("click", showPopup);
      map.on("mousemove", function (event) {
        map.getCanvas().style.cursor = featuresAt(event.point).some(function (f) {
          return f.layer.type === "symbol";
        }) ? "pointer" : "";
      });
      state.apply = apply;
      return Promise.all([names, new Promise(function (done) {
        map.once("load", function () { showScale(); done(); });
      })]).then(function () { return state; });
    })
    .catch(function (error) {
      document.body.insertAdjacentHTML("beforeend", "<p id=\"failure\" style=\"position:absolute;top:40%;width:100%;" +
        "text-align:center\">The chart could not be loaded: " + escapeText(error.message) + "</p>");
      throw error;
    });
})();
