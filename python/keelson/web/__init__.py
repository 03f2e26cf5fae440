"""The viewer the server shows at `/`: a plain page and a plain MapLibre style over the tiles.

`index_html()` is the page, `style(base_url, tilejson)` the style document for `/style.json`, and
`asset(name)` the page's own files by name (none here).
"""

from __future__ import annotations

# A colour per kind of layer, picked by the table name's prefix.
_FILL = "#b9d7e8"
_LINE = "#4a6a80"
_POINT = "#c0392b"


def index_html() -> bytes:
    """A bare page: links to the style and the TileJSON, and the charts the server holds."""
    page = """<!DOCTYPE html>
<html lang="en">
<head>
<meta charset="utf-8">
<title>keelson charts</title>
</head>
<body>
<h1>keelson charts</h1>
<p>Vector tiles: <a href="/tilejson.json">/tilejson.json</a>; style: <a href="/style.json">/style.json</a>.</p>
<ul id="charts"></ul>
<script>
fetch("/style.json").then(function (r) { return r.json(); }).then(function (style) {
  document.title = style.name || document.title;
});
fetch("/charts.json").then(function (r) { return r.json(); }).then(function (charts) {
  var list = document.getElementById("charts");
  charts.forEach(function (chart) {
    var item = document.createElement("li");
    item.textContent = chart.CHART_NAME + " (1:" + chart.CSCL + ")";
    list.appendChild(item);
  });
});
</script>
</body>
</html>
"""
    return page.encode("utf-8")


def _layers_for(layer_id: str, source: str) -> list[dict]:
    common = {"source": source, "source-layer": layer_id}
    if layer_id == "CHART_COVERAGE":
        return [{"id": layer_id, "type": "line", **common, "paint": {"line-color": "#888888", "line-dasharray": [2, 2]}}]
    if layer_id.startswith("AREA_"):
        return [{"id": layer_id, "type": "fill", **common, "paint": {"fill-color": _FILL, "fill-opacity": 0.4}},
                {"id": layer_id + "-outline", "type": "line", **common, "paint": {"line-color": _LINE, "line-width": 0.5}}]
    if layer_id.startswith("LINE_"):
        return [{"id": layer_id, "type": "line", **common, "paint": {"line-color": _LINE, "line-width": 1}}]
    return [{"id": layer_id, "type": "circle", **common, "paint": {"circle-color": _POINT, "circle-radius": 2}}]


def style(base_url: str, tilejson: dict) -> dict:
    """A MapLibre style (version 8) drawing every layer of `tilejson` plainly."""
    source = "keelson"
    layers = [{"id": "background", "type": "background", "paint": {"background-color": "#f4f1e8"}}]
    for layer in tilejson.get("vector_layers", []):
        layers += _layers_for(layer["id"], source)
    center = tilejson.get("center") or [0.0, 0.0, 0]
    return {
        "version": 8,
        "name": tilejson.get("name", "keelson charts"),
        "center": center[:2],
        "zoom": center[2] if len(center) > 2 else 0,
        "sources": {source: {"type": "vector", "url": base_url.rstrip("/") + "/tilejson.json"}},
        "layers": layers,
    }


def asset(name: str) -> tuple[str, bytes] | None:
    """The content type and bytes of one of the page's own files; the plain page has none."""
    return None
