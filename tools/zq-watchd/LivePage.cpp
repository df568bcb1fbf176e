/*
 * Serves one self-contained HTML page that polls api/values every 500 ms and shows each module/key
 * as a table row with its value, type, pro, age and a small line plot of recent values. The script
 * keeps each key's points in the browser and reorders rows to follow the answer's order, with a
 * heavier border where the module changes. It fetches a key's stored history from api/history when
 * its row is created and removes rows for keys that a later answer no longer lists. A `module`
 * query parameter on the page is passed on to api/values.
 */
#include "LivePage.h"

namespace zq::watchd {

namespace {

constexpr std::string_view kPage = R"page(<!DOCTYPE html>
<html lang="en">
<head>
<meta charset="utf-8">
<meta name="viewport" content="width=device-width, initial-scale=1">
<title>zq-watchd</title>
<style>
body { font: 14px/1.4 system-ui, sans-serif; margin: 1.5em; color: #222; background: #fafafa; }
h1 { font-size: 1.3em; margin: 0 0 .3em; }
#state { color: #666; margin-bottom: 1em; }
#state.down { color: #b00; font-weight: bold; }
table { border-collapse: collapse; background: #fff; }
th, td { padding: .25em .8em; border-bottom: 1px solid #e4e4e4; text-align: right; }
th { background: #f0f0f0; position: sticky; top: 0; }
td.value { font-weight: bold; font-variant-numeric: tabular-nums; }
td.age.stale { color: #b00; }
tr.module-start td { border-top: 2px solid #ccc; }
svg { display: block; }
polyline { fill: none; stroke: #2563eb; stroke-width: 1.5; }
</style>
</head>
<body>
<h1>zq-watchd: watched values</h1>
<div id="state">waiting for the first answer...</div>
<table>
<thead><tr><th>module</th><th>key</th><th>value</th><th>type</th><th>pro</th><th>age (s)</th><th>recent history</th></tr></thead>
<tbody id="rows"></tbody>
</table>
<script>
"use strict";
const keep = 300;          // points drawn per key
const backfillMax = 200;   // keys whose stored history is fetched
const history = new Map(); // "module/key" -> [[ms, value], ...]
const rows = new Map();    // "module/key" -> row element
let backfilled = 0;
const filter = new URLSearchParams(location.search).get("module");
const valuesUrl = "api/values" + (filter !== null ? "?module=" + encodeURIComponent(filter) : "");

function draw(id) {
  const row = rows.get(id), points = history.get(id);
  if (!row || !points) return;
  const svg = row.querySelector("svg"), line = svg.firstChild;
  const w = 240, h = 28;
  if (points.length === 0) { line.setAttribute("points", ""); return; }
  const t0 = points[0][0], t1 = points[points.length - 1][0];
  let lo = Infinity, hi = -Infinity;
  for (const p of points) { lo = Math.min(lo, p[1]); hi = Math.max(hi, p[1]); }
  const x = t => t1 === t0 ? w : (t - t0) / (t1 - t0) * w;
  const y = v => hi === lo ? h / 2 : h - 2 - (v - lo) / (hi - lo) * (h - 4);
  line.setAttribute("points", points.map(p => x(p[0]).toFixed(1) + "," + y(p[1]).toFixed(1)).join(" "));
}

function backfill(v, id) {
  if (backfilled >= backfillMax) return;
  backfilled++;
  fetch("api/history?module=" + v.module + "&key=" + v.key)
    .then(r => r.ok ? r.json() : null)
    .then(d => {
      if (!d) return;
      const now = history.get(id) || [];
      const last = d.points.length ? d.points[d.points.length - 1][0] : -1;
      history.set(id, d.points.concat(now.filter(p => p[0] > last)).slice(-keep));
      draw(id);
    })
    .catch(() => {});
}

function cell(tr, cls) { const td = document.createElement("td"); td.className = cls; tr.appendChild(td); return td; }

function newRow(v, id) {
  const tr = document.createElement("tr");
  tr.id = "key-" + v.module + "-" + v.key;
  tr.dataset.key = id;
  for (const c of ["module", "key", "value", "type", "pro", "age"]) cell(tr, c);
  const svg = document.createElementNS("http://www.w3.org/2000/svg", "svg");
  svg.setAttribute("width", "240"); svg.setAttribute("height", "28");
  svg.appendChild(document.createElementNS("http://www.w3.org/2000/svg", "polyline"));
  cell(tr, "plot").appendChild(svg);
  rows.set(id, tr);
  history.set(id, []);
  backfill(v, id);
  return tr;
}

function render(d) {
  const body = document.getElementById("rows");
  const seen = new Set();
  let previousModule = null, place = body.firstChild;
  for (const v of d.values) {
    const id = v.module + "/" + v.key;
    seen.add(id);
    const tr = rows.get(id) || newRow(v, id);
    if (tr !== place) body.insertBefore(tr, place); else place = place.nextSibling;
    tr.className = previousModule !== null && previousModule !== v.module ? "module-start" : "";
    previousModule = v.module;
    const c = tr.children;
    c[0].textContent = v.module; c[1].textContent = v.key; c[2].textContent = v.value;
    c[3].textContent = v.type; c[4].textContent = v.pro;
    c[5].textContent = v.age.toFixed(1);
    c[5].className = v.age > 60 ? "age stale" : "age";
    const points = history.get(id);
    if (points.length === 0 || points[points.length - 1][0] < v.time) {
      points.push([v.time, v.value]);
      if (points.length > keep) points.shift();
      draw(id);
    }
  }
  for (const [id, tr] of rows) if (!seen.has(id)) { tr.remove(); rows.delete(id); history.delete(id); }
  const state = document.getElementById("state");
  state.className = "";
  state.textContent = d.values.length + " keys" + (filter !== null ? " of module " + filter : "") +
    ", updated " + new Date(d.now).toLocaleTimeString();
}

let busy = false;
function poll() {
  if (busy) return;
  busy = true;
  fetch(valuesUrl, { cache: "no-store" })
    .then(r => { if (!r.ok) throw new Error("HTTP " + r.status); return r.json(); })
    .then(render)
    .catch(e => {
      const state = document.getElementById("state");
      state.className = "down";
      state.textContent = "zq-watchd does not answer (" + e.message + "); values shown may be old";
    })
    .finally(() => { busy = false; });
}
poll();
setInterval(poll, 500);
</script>
</body>
</html>
)page";

}  // namespace

// The view refers to a constant with static storage, so it stays valid for the whole run.
std::string_view LivePage() { return kPage; }

}  // namespace zq::watchd
