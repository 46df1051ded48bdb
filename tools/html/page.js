// The interactive page of a computed map: draws every plane, shows a cell's
// figures on hover, lists a cell's records on click, finds a record by its
// key and shows the run. Plain JavaScript, no library: the page works from
// a file with no network.
"use strict";
(function () {
  const data = JSON.parse(document.getElementById("map-data").textContent);
  const X = data.xdim, Y = data.ydim, N = X * Y;
  const hex = data.grid === "hex";
  const planes = data.planes;
  const rec = data.records;
  const PAGE_ROWS = 50;

  // The display control's bitmap: cells of 20 x 20 pixels; on a hexagonal
  // grid the rows lie 15 pixels apart and every odd row is shifted by half
  // a cell.
  const baseW = hex ? X * 20 + 10 : X * 20;
  const baseH = hex ? Y * 15 + 5 : Y * 20;

  function origin(c, r) {
    return hex ? [20 * c + (r % 2 ? 10 : 0), 15 * r] : [20 * c, 20 * r];
  }

  function addCell(path, c, r) {
    const [x, y] = origin(c, r);
    if (!hex) {
      path.rect(x, y, 20, 20);
      return;
    }
    path.moveTo(x + 10, y);
    path.lineTo(x + 20, y + 5);
    path.lineTo(x + 20, y + 15);
    path.lineTo(x + 10, y + 20);
    path.lineTo(x, y + 15);
    path.lineTo(x, y + 5);
    path.closePath();
  }

  // The cell under a point of the bitmap, or -1.
  function cellAt(bx, by) {
    if (!hex) {
      const c = Math.floor(bx / 20), r = Math.floor(by / 20);
      return c >= 0 && c < X && r >= 0 && r < Y ? r * X + c : -1;
    }
    const r0 = Math.floor(by / 15);
    for (let r = r0 - 1; r <= r0; ++r) {
      if (r < 0 || r >= Y) continue;
      const shift = r % 2 ? 10 : 0;
      const c = Math.floor((bx - shift) / 20);
      if (c < 0 || c >= X) continue;
      const dx = Math.abs(bx - (20 * c + shift + 10));
      const dy = Math.abs(by - (15 * r + 10));
      if (dx <= 10 && dy <= 10 - dx / 2) return r * X + c;
    }
    return -1;
  }

  // The control's colour scale: blue over green to red in 200 steps.
  const STEPS = 200;
  function step(v, lo, hi) {
    let t = hi !== lo ? (v - lo) / (hi - lo) : v;
    if (!(t >= 0)) t = 0;
    if (t > 1) t = 1;
    return Math.round(t * STEPS);
  }
  function stepColour(s) {
    const t = s / STEPS;
    const g = t <= 0.5 ? 254 * (t + 0.5) : 254 * (1.5 - t);
    return "rgb(" + Math.round(254 * t) + "," + Math.round(g) + "," + Math.round(254 * (1 - t)) + ")";
  }
  // Clusters: the figures' colours, one per cluster.
  function clusterColour(k) {
    return data.clusterColours[k] || "#000000";
  }

  function fmt(v) {
    if (v === null || v === undefined) return "";
    if (typeof v !== "number") return String(v);
    if (Number.isInteger(v) && Math.abs(v) < 1e15) return String(v);
    return String(Number(v.toPrecision(6)));
  }
  function el(tag, attrs, text) {
    const e = document.createElement(tag);
    if (attrs) for (const k in attrs) e.setAttribute(k, attrs[k]);
    if (text !== undefined) e.textContent = text;
    return e;
  }


  // ---- the records of each cell (a counting sort of the neuron list) ----
  const embedded = rec.embedded;
  const cellStart = new Int32Array(N + 1);
  const cellRecords = new Int32Array(embedded);
  {
    // A record on no neuron (-1) is listed in no cell.
    for (let i = 0; i < embedded; ++i) if (rec.neuron[i] >= 0) cellStart[rec.neuron[i] + 1]++;
    for (let n = 0; n < N; ++n) cellStart[n + 1] += cellStart[n];
    const fill = cellStart.slice(0, N);
    for (let i = 0; i < embedded; ++i) if (rec.neuron[i] >= 0) cellRecords[fill[rec.neuron[i]]++] = i;
  }
  const keyed = rec.keyField !== "";
  function keyText(i) {
    return keyed ? rec.key[i] : String(i + 1);
  }

  // ---- the planes ----
  const grid = document.getElementById("planes");
  const views = planes.map((p, i) => {
    const fig = el("figure", { class: "plane", "data-plane": String(i), "data-title": p.title });
    fig.appendChild(el("figcaption", null, p.title));
    const stage = el("div", { class: "stage" });
    const cells = el("canvas", { class: "cells" });
    const marks = el("canvas", { class: "marks" });
    stage.append(cells, marks);
    fig.append(stage, legendOf(p));
    grid.appendChild(fig);
    return { plane: p, fig, stage, cells, marks, scale: 1, width: 0, dpr: 0 };
  });

  function hasEmpty(p) {
    return p.values.some((v) => v === null);
  }

  function legendOf(p) {
    const box = el("div", { class: "legend" });
    const sw = el("div", { class: "swatches" });
    if (p.kind === "clusters") {
      for (let k = 0; k < data.clusters; ++k) {
        const s = el("span", { class: "swatch", "data-cluster": String(k) });
        const i = el("i");
        i.style.background = clusterColour(k);
        s.append(i, document.createTextNode(String(k)));
        sw.appendChild(s);
      }
    } else {
      const bar = el("div", { class: "bar" });
      const row = el("div", { class: "ticks" });
      const lo = p.min, hi = p.max;
      // The figures' ticks, at round values in the field's units.
      const list = lo === null || hi === null ? [] : p.ticks || [];
      list.forEach((t, j) => {
        const at = hi > lo ? ((t - lo) / (hi - lo)) * 100 : 0;
        const span = el("span", { "data-value": String(t) }, p.tickLabels[j]);
        if (at < 8) span.className = "first";
        else if (at > 92) span.className = "last";
        span.style.left = at + "%";
        row.appendChild(span);
      });
      box.append(bar, row);
    }
    if (hasEmpty(p)) {
      const s = el("span", { class: "swatch empty" });
      s.append(el("i", { class: "empty-swatch" }), document.createTextNode(
        p.kind === "hits" ? "empty: no records" : "empty: no records of this cell have a value"));
      sw.appendChild(s);
    }
    if (sw.childNodes.length) box.appendChild(sw);
    return box;
  }

  // Sizes a view's canvases to its width at the screen's pixel density.
  function layout(v) {
    const dpr = window.devicePixelRatio || 1;
    const width = v.stage.clientWidth;
    if (width === v.width && dpr === v.dpr) return false;
    v.width = width;
    v.dpr = dpr;
    v.scale = width / baseW;
    const height = baseH * v.scale;
    v.stage.style.height = height + "px";
    for (const c of [v.cells, v.marks]) {
      c.width = Math.max(1, Math.round(width * dpr));
      c.height = Math.max(1, Math.round(height * dpr));
      c.style.width = width + "px";
      c.style.height = height + "px";
    }
    return true;
  }

  // A colour as the pixel of an ImageData seen as 32-bit words (RGBA bytes,
  // little-endian).
  function pixel(r, g, b) {
    return ((255 << 24) | (b << 16) | (g << 8) | r) >>> 0;
  }
  // "rgb(r,g,b)" or "#rrggbb".
  function rgbOf(css) {
    const m = /rgb\((\d+),(\d+),(\d+)\)/.exec(css);
    if (m) return pixel(Number(m[1]), Number(m[2]), Number(m[3]));
    const h = parseInt(css.slice(1), 16);
    return pixel(h >> 16, (h >> 8) & 255, h & 255);
  }
  const HATCH_LIGHT = pixel(226, 226, 226), HATCH_DARK = pixel(176, 176, 176);

  // The cells are painted pixel by pixel at the screen's resolution: crisp
  // at any size, and fast for maps of many small cells, where paths would
  // cost a fill per cell.
  function drawCells(v) {
    const p = v.plane;
    const cv = v.cells, W = cv.width, H = cv.height;
    const colours = new Uint32Array(N);
    for (let n = 0; n < N; ++n) {
      const value = p.values[n];
      if (value === null) continue;
      colours[n] = rgbOf(p.kind === "clusters" ? clusterColour(value) : stepColour(step(value, p.min, p.max)));
    }
    const ctx = cv.getContext("2d");
    const image = ctx.createImageData(W, H);
    const px = new Uint32Array(image.data.buffer);
    const kx = W / baseW, ky = H / baseH;
    for (let y = 0; y < H; ++y) {
      const by = (y + 0.5) / ky;
      for (let x = 0; x < W; ++x) {
        const n = cellAt((x + 0.5) / kx, by);
        if (n < 0) continue;
        const c = colours[n];
        px[y * W + x] = c !== 0 ? c : (x + y) % 5 === 0 ? HATCH_DARK : HATCH_LIGHT;
      }
    }
    ctx.putImageData(image, 0, 0);
  }

  let hovered = -1, selected = -1;

  function drawMarks(v) {
    const ctx = v.marks.getContext("2d");
    ctx.setTransform(1, 0, 0, 1, 0, 0);
    ctx.clearRect(0, 0, v.marks.width, v.marks.height);
    const k = v.scale * v.dpr;
    ctx.setTransform(k, 0, 0, k, 0, 0);
    ctx.lineJoin = "round";
    const ring = (n, outer, inner, width) => {
      const path = new Path2D();
      addCell(path, n % X, Math.floor(n / X));
      ctx.lineWidth = (width + 2) / k;
      ctx.strokeStyle = outer;
      ctx.stroke(path);
      ctx.lineWidth = width / k;
      ctx.strokeStyle = inner;
      ctx.stroke(path);
    };
    if (hovered >= 0 && hovered !== selected) ring(hovered, "rgba(255,255,255,0.9)", "#333", 1);
    if (selected >= 0) ring(selected, "#fff", "#000", 2.5);
  }

  // Hides the inner ticks whose labels would run into a neighbour's; the
  // minimum and maximum always stay.
  function thinTicks(v) {
    const spans = [...v.fig.querySelectorAll(".ticks span")];
    if (spans.length < 3) return;
    spans.forEach((s) => (s.style.visibility = ""));
    const box = (s) => s.getBoundingClientRect();
    const last = box(spans[spans.length - 1]);
    let previous = box(spans[0]);
    for (let j = 1; j < spans.length - 1; ++j) {
      const b = box(spans[j]);
      if (b.left < previous.right + 6 || b.right > last.left - 6) spans[j].style.visibility = "hidden";
      else previous = b;
    }
  }

  function drawAll(force) {
    for (const v of views) {
      if (layout(v) || force) {
        drawCells(v);
        thinTicks(v);
      }
      drawMarks(v);
    }
    if (!document.body.dataset.drawn) {
      document.body.dataset.drawn = "1";
      // Milliseconds from the start of loading to the first drawing.
      document.body.dataset.drawnAt = String(Math.round(performance.now()));
    }
  }

  // ---- hover ----
  const tip = document.getElementById("tooltip");
  function tipRow(table, name, label, value) {
    const tr = el("tr", { "data-name": name, "data-value": value === null || value === undefined ? "" : String(value) });
    tr.append(el("th", null, label), el("td", null, value === null || value === undefined ? "empty" : fmt(value)));
    table.appendChild(tr);
  }
  function showTip(n, clientX, clientY) {
    const c = n % X, r = Math.floor(n / X);
    const table = el("table");
    tipRow(table, "column", "column", c);
    tipRow(table, "row", "row", r);
    tipRow(table, "hits", "hits", data.hits[n]);
    for (const p of planes)
      if (p.kind === "umatrix") tipRow(table, "umatrix", "U-matrix", p.values[n]);
      else if (p.kind === "clusters") tipRow(table, "cluster", "cluster", p.values[n]);
    data.fields.forEach((f, i) => {
      for (const p of planes)
        if ((p.kind === "values" || p.kind === "codebook") && p.field === i) tipRow(table, p.title, p.title, p.values[n]);
    });
    tip.replaceChildren(table);
    tip.dataset.cell = c + "," + r;
    tip.hidden = false;
    const w = tip.offsetWidth, h = tip.offsetHeight;
    let x = clientX + 14, y = clientY + 14;
    if (x + w > window.innerWidth - 4) x = Math.max(4, clientX - w - 14);
    if (y + h > window.innerHeight - 4) y = Math.max(4, clientY - h - 14);
    tip.style.left = x + "px";
    tip.style.top = y + "px";
  }
  function cellOfEvent(v, e) {
    const box = v.marks.getBoundingClientRect();
    return cellAt((e.clientX - box.left) / v.scale, (e.clientY - box.top) / v.scale);
  }
  for (const v of views) {
    v.marks.addEventListener("mousemove", (e) => {
      const n = cellOfEvent(v, e);
      if (n < 0) {
        tip.hidden = true;
      } else {
        showTip(n, e.clientX, e.clientY);
      }
      if (n !== hovered) {
        hovered = n;
        for (const w of views) drawMarks(w);
      }
    });
    v.marks.addEventListener("mouseleave", () => {
      tip.hidden = true;
      hovered = -1;
      for (const w of views) drawMarks(w);
    });
    v.marks.addEventListener("click", (e) => {
      const n = cellOfEvent(v, e);
      if (n >= 0) selectCell(n, -1);
    });
  }

  // ---- the records of the chosen cell ----
  const table = document.getElementById("records");
  const pager = document.getElementById("pager");
  const heads = [keyed ? rec.keyField : "record"].concat(rec.columns);
  const numeric = [keyed ? rec.keyNumeric : true].concat(rec.numeric);
  let sortColumn = -1, sortDir = 1, page = 0, listed = [], found = -1;

  function cellValue(i, col) {
    if (col === 0) return keyed ? rec.key[i] : i + 1;
    return rec.values[col - 1][i];
  }
  function compare(a, b, col) {
    let x = cellValue(a, col), y = cellValue(b, col);
    if (x === null || y === null) return x === y ? 0 : x === null ? 1 : -1;
    if (numeric[col]) {
      x = Number(x);
      y = Number(y);
    }
    return x < y ? -1 : x > y ? 1 : 0;
  }
  function sortListed() {
    if (sortColumn < 0) listed.sort((a, b) => a - b);
    else
      listed.sort((a, b) => {
        const c = compare(a, b, sortColumn);
        // NULLs stay last whichever the direction.
        const nullA = cellValue(a, sortColumn) === null, nullB = cellValue(b, sortColumn) === null;
        if (nullA !== nullB) return nullA ? 1 : -1;
        return c !== 0 ? c * sortDir : a - b;
      });
  }

  {
    const tr = el("tr");
    heads.forEach((h, col) => {
      const th = el("th", { scope: "col", "data-column": String(col), title: "Sort by " + h }, h);
      th.addEventListener("click", () => {
        if (sortColumn === col) sortDir = -sortDir;
        else {
          sortColumn = col;
          sortDir = 1;
        }
        sortListed();
        page = found >= 0 && listed.indexOf(found) >= 0 ? Math.floor(listed.indexOf(found) / PAGE_ROWS) : 0;
        renderRecords();
      });
      tr.appendChild(th);
    });
    table.tHead.appendChild(tr);
  }

  function renderRecords() {
    const ths = table.tHead.rows[0].cells;
    for (let col = 0; col < ths.length; ++col)
      if (col === sortColumn) ths[col].setAttribute("aria-sort", sortDir > 0 ? "ascending" : "descending");
      else ths[col].removeAttribute("aria-sort");
    const pages = Math.max(1, Math.ceil(listed.length / PAGE_ROWS));
    page = Math.min(Math.max(0, page), pages - 1);
    const body = document.createElement("tbody");
    const first = page * PAGE_ROWS, last = Math.min(listed.length, first + PAGE_ROWS);
    for (let j = first; j < last; ++j) {
      const i = listed[j];
      const tr = el("tr", { "data-record": String(i + 1) });
      if (i === found) tr.className = "found";
      for (let col = 0; col < heads.length; ++col) {
        const value = cellValue(i, col);
        const td = el("td", null, value === null ? "NULL" : typeof value === "number" ? fmt(value) : String(value));
        if (numeric[col]) td.className = "num";
        tr.appendChild(td);
      }
      body.appendChild(tr);
    }
    table.replaceChild(body, table.tBodies[0]);
    table.hidden = listed.length === 0;
    pager.hidden = listed.length <= PAGE_ROWS;
    document.getElementById("page-info").textContent =
      "page " + (page + 1) + " of " + pages + " (" + (listed.length ? first + 1 : 0) + "\u2013" + last + " of " + listed.length + ")";
    document.getElementById("prev").disabled = page === 0;
    document.getElementById("next").disabled = page >= pages - 1;
  }
  document.getElementById("prev").addEventListener("click", () => {
    --page;
    renderRecords();
  });
  document.getElementById("next").addEventListener("click", () => {
    ++page;
    renderRecords();
  });

  function selectCell(n, record) {
    selected = n;
    found = record;
    const c = n % X, r = Math.floor(n / X);
    listed = Array.from(cellRecords.subarray(cellStart[n], cellStart[n + 1]));
    sortListed();
    page = record >= 0 ? Math.floor(listed.indexOf(record) / PAGE_ROWS) : 0;
    const hits = data.hits[n];
    const title = document.getElementById("cell-title");
    title.textContent = "Cell column " + c + ", row " + r + ": " + hits + (hits === 1 ? " record" : " records");
    title.dataset.cell = c + "," + r;
    let note = "";
    if (hits > listed.length)
      note = (hits - listed.length) + " of them are not in this page, which holds the first " + embedded +
        " records of " + rec.total + "; sarnovel cell --x " + c + " --y " + r + " lists them all.";
    else if (hits === 0) note = "No record fell on this cell.";
    document.getElementById("cell-note").textContent = note;
    renderRecords();
    for (const v of views) drawMarks(v);
  }

  // ---- finding a record by its key ----
  let keyIndex = null;
  document.getElementById("key-label").textContent = keyed ? "Find the record with " + rec.keyField : "Find record number";
  document.getElementById("key-form").addEventListener("submit", (e) => {
    e.preventDefault();
    const text = document.getElementById("key-box").value.trim();
    const message = document.getElementById("key-message");
    if (!keyIndex) {
      keyIndex = new Map();
      for (let i = embedded - 1; i >= 0; --i) keyIndex.set(keyText(i), i);
    }
    const i = keyIndex.get(text);
    if (i === undefined) {
      message.className = "missing";
      message.textContent = "No record " + (keyed ? "has the " + rec.keyField + " '" + text + "'" : "number '" + text + "'") +
        (rec.total > embedded ? " among the " + embedded + " records of this page (sarnovel cell lists the others)" : "");
      return;
    }
    const n = rec.neuron[i];
    if (n < 0) {
      message.className = "missing";
      message.textContent = "record " + (i + 1) + " is on no cell of the map";
      return;
    }
    message.className = "";
    message.textContent = "record " + (i + 1) + ": cell column " + (n % X) + ", row " + Math.floor(n / X);
    selectCell(n, i);
  });

  // ---- the page's heading and the run ----
  document.getElementById("page-title").textContent = data.title;
  if (rec.total > embedded) {
    const note = document.getElementById("limit-note");
    note.hidden = false;
    note.textContent = "This page holds the first " + embedded + " of the " + rec.total + " records (at most " +
      rec.limit + "); the other " + (rec.total - embedded) + " are left out: sarnovel cell lists the records of any cell.";
  }

  function valueText(v) {
    if (v === null) return "none";
    if (Array.isArray(v)) {
      // A list of objects (the scaling's fields, say): one line each.
      if (v.length && v.every((x) => x !== null && typeof x === "object" && !Array.isArray(x)))
        return v.map(objectText).join("\n");
      return v.map(valueText).join(", ");
    }
    if (typeof v === "object") return objectText(v);
    return fmt(v);
  }
  // "sumactiv: divisor 14602100, offset 3448370": the name first.
  function objectText(o) {
    const lead = ["field", "name"].find((k) => typeof o[k] === "string");
    const rest = Object.keys(o).filter((k) => k !== lead).map((k) => k + " " + valueText(o[k])).join(", ");
    return lead ? o[lead] + ": " + rest : rest;
  }
  function addFacts(title, facts, ids) {
    const run = document.getElementById("run");
    run.appendChild(el("h3", null, title));
    const dl = el("dl");
    for (const [name, value] of facts) {
      if (value === undefined) continue;
      dl.appendChild(el("dt", null, name));
      const dd = el("dd", { "data-value": typeof value === "object" ? JSON.stringify(value) : String(value) }, valueText(value));
      if (ids && ids[name]) dd.id = ids[name];
      dl.appendChild(dd);
    }
    run.appendChild(dl);
  }
  const report = data.report;
  addFacts("Fit", [
    ["records", report.records],
    ["quantization error", report.quantizationError],
    ["topographic error", report.topographicError],
    ["epoch", report.epoch],
    ["correction", report.correction],
    ["cancelled", report.cancelled ? "yes" : "no"],
  ], { "quantization error": "qe", "topographic error": "te" });
  if (report.settings) addFacts("Settings", Object.entries(report.settings));
  if (report.training) addFacts("Training", Object.entries(report.training));
  if (report.size) addFacts("Size", Object.entries(report.size));
  if (report.clusters) addFacts("Clusters", Object.entries(report.clusters));
  if (report.nulls) addFacts("NULLs", Object.entries(report.nulls));
  if (report.scaling) addFacts("Scaling", Object.entries(report.scaling));
  {
    const run = document.getElementById("run");
    run.appendChild(el("h3", null, "Warnings"));
    const list = el("ul", { id: "warnings" });
    for (const w of report.warnings || []) list.appendChild(el("li", null, w));
    if (!list.childNodes.length) list.appendChild(el("li", { class: "none" }, "none"));
    run.appendChild(list);
  }
  addFacts("Map", [["command", report.command], ["map SHA-256", report.mapSha256]]);

  // ---- drawing, and again whenever the width or pixel density changes ----
  let pending = false;
  function redrawSoon() {
    if (pending) return;
    pending = true;
    requestAnimationFrame(() => {
      pending = false;
      drawAll(false);
    });
  }
  new ResizeObserver(redrawSoon).observe(grid);
  window.addEventListener("resize", redrawSoon);
  drawAll(false);

  // Where cell (c, r) of plane p is drawn, in the window's coordinates:
  // for tests and for anyone scripting the page.
  window.sarnovelPage = {
    cellCenter(p, c, r) {
      const v = views[p];
      const box = v.marks.getBoundingClientRect();
      const [x, y] = origin(c, r);
      return { x: box.left + (x + 10) * v.scale, y: box.top + (y + 10) * v.scale };
    },
    // CSS pixels per pixel of the control's bitmap (a cell is 20 wide).
    scale(p) {
      return views[p].scale;
    },
    planeCount: views.length,
  };
})();
