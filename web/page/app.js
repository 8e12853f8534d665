// The page: it only shows what the server says. The run lives in the server, so a reload or a
// second tab picks it up from the snapshot that every event stream begins with.
import { $, el } from "./dom.js";
import { readEventStream } from "./event_stream.js";
import { authFetch, authorizedImage, exportLinks, openNewTab, signIn } from "./session.js";
// The server's tests (in mask-bit order), the settings' defaults and their limits: the form, the
// switches and the grid are built from them once the page has its token.
let catalogue = { tests: [], defaults: {}, limits: {} };
const FIGURES = {
  mbps: { unit: "MB/s", digits: 1, of: (r) => r.mbps },
  gbps: { unit: "GB/s", digits: 2, of: (r) => r.mbps / 1000 },
  iops: { unit: "IOPS", digits: 0, of: (r) => r.iops },
  lat_us: { unit: "µs", digits: 1, of: (r) => r.lat_us },
};
// Eight hues that stay apart for every kind of colour vision and on both schemes do not exist: a
// pair of tests has one (the stylesheet's --pair-N, a colour-blind-safe set), its write is dashed.
const PAIR_COLOURS = 4;
const lineColour = (i) => `var(--pair-${Math.floor(i / 2) % PAIR_COLOURS})`;
const isWrite = (i) => catalogue.tests[i] && !catalogue.tests[i].read;
const FIELDS = ["dir", "size_mb", "duration_s", "passes", "test_mask"];
// A lost stream is tried again after this long, as a browser's own event source waits.
const RETRY_MS = 3000;

let run = null;       // the server's snapshot, kept current by the events
let figure = "mbps";
let chosen = [];      // history ids ticked for comparison
let connected = false;

function svg(tag, attrs = {}, text) {
  const node = document.createElementNS("http://www.w3.org/2000/svg", tag);
  for (const [key, value] of Object.entries(attrs)) node.setAttribute(key, value);
  if (text !== undefined) node.textContent = text;
  return node;
}

function number(value, digits) {
  if (value === undefined || value === null || !Number.isFinite(value)) return "–";
  return Number(value).toLocaleString("en-US", { minimumFractionDigits: digits, maximumFractionDigits: digits });
}

// Bytes in binary units, as show and the exports give them: 4.0 KiB, 931.5 GiB.
function sizeText(bytes) {
  if (!bytes) return "0 B";
  const units = ["B", "KiB", "MiB", "GiB", "TiB", "PiB"];
  let value = bytes;
  let unit = 0;
  while (value >= 1024 && unit < units.length - 1) {
    value /= 1024;
    unit++;
  }
  return `${value.toFixed(unit ? 1 : 0)} ${units[unit]}`;
}

// m:ss counted down as a clock does, as the terminal's progress line shows it.
function clockText(seconds) {
  const whole = Math.max(0, Math.round(seconds));
  return `${Math.floor(whole / 60)}:${String(whole % 60).padStart(2, "0")}`;
}

// What a run measures: its directory resolved, the device, the file system and the sizes.
function measuredText(volume, sizeMb) {
  if (!volume) return "";
  const space = volume.total_bytes ? ` of ${sizeText(volume.total_bytes)} (${sizeText(volume.free_bytes)} free)` : "";
  return `${volume.dir} on ${volume.device || "no device"}, ${volume.fs_type || "unknown file system"}` +
    `${volume.mount_point ? " at " + volume.mount_point : ""}; a ${sizeMb} MiB test file${space ? " on a volume" + space : ""}`;
}

// The page's own line for a RAM-backed directory, for records from before warnings were kept:
// a later record says it once, among its warnings.
function memoryNoteWanted(memoryBacked, warnings) {
  return Boolean(memoryBacked) && !(warnings || []).some((w) => w.code === "memory_fs");
}

// One line per warning, its code first: the figures above them may not measure what they seem to.
function fillWarnings(list, warnings) {
  list.replaceChildren(...(warnings || []).map((w) => el("li", { "data-code": w.code },
    el("code", { text: w.code }), w.text)));
  list.hidden = !list.children.length;
}

function format(value, name) {
  return number(value, FIGURES[name].digits);
}

function testLabel(index) {
  const test = catalogue.tests[index];
  return test ? test.label : `Test ${index}`;
}

// The pairs in catalogue order, each with its read and its write test.
function pairs() {
  const out = [];
  for (const test of catalogue.tests) {
    let pair = out.find((p) => p.name === test.pair);
    if (!pair) out.push(pair = { name: test.pair, read: null, write: null });
    pair[test.read ? "read" : "write"] = test;
  }
  return out;
}

async function loadCatalogue() {
  const { status, data } = await api("GET", "/api/catalogue");
  if (status !== 200 || !data) return false;
  catalogue = data;
  return true;
}

// The limits on the inputs, and the defaults unless a run's settings are shown already.
function applyDefaults() {
  for (const key of ["size_mb", "duration_s", "passes"]) {
    const limit = catalogue.limits[key];
    if (limit) {
      $(key).min = String(limit.low);
      $(key).max = String(limit.high);
    }
    if (!formFilled) $(key).value = String(catalogue.defaults[key]);
  }
  if (!formFilled) setTestMask(catalogue.defaults.test_mask);
}

async function api(method, path, body) {
  const init = { method, headers: {} };
  if (body !== undefined) {
    init.headers["Content-Type"] = "application/json";
    init.body = JSON.stringify(body);
  }
  let response;
  try {
    response = await authFetch(path, init);
  } catch {
    return { status: 0, data: { error: "the server does not answer" } };
  }
  if (response.status === 401) $("access").hidden = false;
  let data = null;
  try { data = await response.json(); } catch { data = null; }
  return { status: response.status, data };
}

// Settings -------------------------------------------------------------------------------------

// The read and write box of one pair stay on one line.
function buildTestBoxes() {
  const box = $("test-boxes");
  box.replaceChildren();
  pairs().forEach((pair, row) => {
    box.append(el("span", { class: "pair", id: `pair-${row}`, text: pair.name }));
    for (const test of [pair.read, pair.write]) {
      if (!test) continue;
      const i = test.index;
      const input = el("input", { type: "checkbox", id: `test-${i}`, value: String(i),
        "aria-label": test.label });
      input.checked = true;
      box.append(el("label", { for: `test-${i}` }, input, test.read ? " Read" : " Write"));
    }
  });
}

function setAllTests(on) {
  for (const test of catalogue.tests) $(`test-${test.index}`).checked = on;
}

function setTestMask(mask) {
  for (const test of catalogue.tests) $(`test-${test.index}`).checked = (mask & test.bit) !== 0;
}

function testMask() {
  let mask = 0;
  for (const test of catalogue.tests) if ($(`test-${test.index}`).checked) mask |= test.bit;
  return mask;
}

function showRefusals(refusals) {
  for (const field of FIELDS) {
    $(`${field}-refusal`).textContent = "";
    const input = $(field);
    if (input) input.removeAttribute("aria-invalid");
  }
  $("form-refusal").textContent = "";
  let first = null;
  for (const { field, message } of refusals) {
    const target = $(`${field}-refusal`) || $("form-refusal");
    target.textContent = target.textContent ? `${target.textContent} ${message}` : message;
    const input = field === "test_mask" ? $("test-0") : $(field);
    if (input && field !== "test_mask") input.setAttribute("aria-invalid", "true");
    if (!first && input) first = input;
  }
  if (first) first.focus();
}

function wholeNumber(id) {
  const text = $(id).value.trim();
  return /^-?\d+$/.test(text) ? Number(text) : text;
}

async function start(event) {
  event.preventDefault();
  formFilled = true;
  const mask = testMask();
  if (mask === 0) return showRefusals([{ field: "test_mask", message: "choose at least one test" }]);
  const body = { dir: $("dir").value, size_mb: wholeNumber("size_mb"), duration_s: wholeNumber("duration_s"),
    passes: wholeNumber("passes"), test_mask: mask };
  const { status, data } = await api("POST", "/api/run", body);
  if (status === 202) return showRefusals([]);
  if (data && data.refusals) return showRefusals(data.refusals);
  showRefusals([{ field: "", message: (data && data.error) || `refused (HTTP ${status})` }]);
}

async function stop() {
  $("stop").disabled = true;
  await api("POST", "/api/run/stop");
}

async function loadVolumes() {
  const { status, data } = await api("GET", "/api/volumes");
  const select = $("volume");
  if (status !== 200 || !data) return;
  // Under Wine a drive is a Unix folder whatever it answers: each says so, and a note says what.
  const wine = data.wine ? "under Wine, " : "";
  $("volume-note").textContent = data.wine ? `Under Wine ${data.wine}: each drive is a folder of the Unix ` +
    "host (Z: its root /, C: the Wine prefix's drive_c), which Wine reports as NTFS without a device; " +
    "the figures come from the Unix page cache." : "";
  for (const v of data.volumes) {
    // A drive letter's label is what its owner named it; on Linux there is none.
    const name = v.label ? `${v.mount_point} ${v.label}` : v.mount_point;
    const space = v.total_bytes ? `${sizeText(v.free_bytes)} free of ${sizeText(v.total_bytes)}` : "size unknown";
    const text = `${name} — ${wine}${v.device || "no device"}, ${v.fs_type || "unknown file system"}, ${space}` +
      (v.read_only ? ", read-only" : "");
    select.append(el("option", { value: v.mount_point, text, "data-read-only": String(!!v.read_only) }));
  }
  select.addEventListener("change", () => {
    if (select.value) $("dir").value = select.value;
  });
}

// Results grid ---------------------------------------------------------------------------------

// What a tile shows for one test: figures over the passes that measured it.
function tileFigures(values) {
  if (!values.length) return null;
  const mbps = values.map((v) => v.mbps).sort((a, b) => a - b);
  const best = values.reduce((a, b) => (b.mbps > a.mbps ? b : a));
  const mid = mbps.length >> 1;
  return { mbps: best.mbps, iops: best.iops, lat_us: best.lat_us, count: values.length,
    min: mbps[0], max: mbps[mbps.length - 1],
    median: mbps.length % 2 ? mbps[mid] : (mbps[mid - 1] + mbps[mid]) / 2 };
}

function spreadText(f) {
  if (!f || f.count < 2) return "";
  if (f.count === 2) return `best of 2 · median ${number(f.median, 1)} MB/s`;
  return `best of ${f.count} · ${number(f.min, 1)}–${number(f.max, 1)} MB/s`;
}

function otherFigures(f) {
  const parts = [];
  // A figure and its unit never part at the end of a line.
  if (figure !== "mbps" && figure !== "gbps") parts.push(`${number(f.mbps, 1)}\u00a0MB/s`);
  if (figure !== "iops") parts.push(`${number(f.iops, 0)}\u00a0IOPS`);
  if (figure !== "lat_us") parts.push(`${number(f.lat_us, 1)}\u00a0µs`);
  return parts.join(" · ");
}

// state: off (not chosen), idle (not yet run), running, done, missing (ended without a figure).
function tile(index, state, f, live) {
  const kind = catalogue.tests[index] && !catalogue.tests[index].read ? "write" : "read";
  const node = el("div", { class: `tile ${kind} ${state}`, "data-test": String(index), "data-state": state,
    role: "group", "aria-label": testLabel(index) });
  const main = el("div", { class: "figure" });
  const more = el("div", { class: "more" });
  if (state === "done") {
    main.append(format(FIGURES[figure].of(f), figure), " ", el("span", { class: "unit", text: FIGURES[figure].unit }));
    more.append(otherFigures(f));
    const spread = spreadText(f);
    if (spread) node.append(main, more, el("div", { class: "more spread", text: spread }));
    else node.append(main, more);
    return node;
  }
  if (state === "running") {
    const gb = figure === "gbps";
    main.append(live ? number(gb ? live.mbps / 1000 : live.mbps, gb ? 2 : 1) : "…", " ",
      el("span", { class: "unit", text: gb ? "GB/s" : "MB/s" }));
    more.append(f ? `running · so far ${spreadText(f) || "best " + number(f.mbps, 1) + " MB/s"}` : "running");
    const bar = el("div", { class: "bar", role: "progressbar", "aria-label": `${testLabel(index)} progress`,
      "aria-valuemin": "0", "aria-valuemax": "100", "aria-valuenow": String(Math.round((live ? live.done : 0) * 100)) });
    const fill = el("span");
    fill.style.width = `${Math.round((live ? live.done : 0) * 100)}%`;
    bar.append(fill);
    node.append(main, more, bar);
    return node;
  }
  const words = { off: "not chosen", idle: "waiting", missing: "no measurement" };
  main.textContent = words[state];
  node.append(main);
  if (f) node.append(el("div", { class: "more", text: otherFigures(f) }));
  return node;
}

// tiles: for each test, { state, figures, live }.
function fillGrid(box, tiles) {
  box.replaceChildren(el("div", { class: "corner" }), el("div", { class: "col", text: "Read" }),
    el("div", { class: "col", text: "Write" }));
  for (const pair of pairs()) {
    box.append(el("div", { class: "pair-name", text: pair.name }));
    for (const test of [pair.read, pair.write]) {
      const t = test ? tiles[test.index] : null;
      box.append(t ? tile(test.index, t.state, t.figures, t.live) : el("div", { class: "tile off" }));
    }
  }
}

function liveTiles() {
  const mask = run && run.run ? run.run.settings.test_mask : 0;
  const p = run && run.progress;
  const ended = !!(run && run.end);
  const tiles = [];
  for (const test of catalogue.tests) {
    const i = test.index;
    const values = run ? run.results.filter((r) => r.test_index === i) : [];
    const figures = tileFigures(values);
    let state = !run || !run.run ? "idle" : mask & test.bit ? "idle" : "off";
    let live = null;
    if (state === "idle" && figures) state = "done";
    const lastPass = p ? p.pass : 0;
    const thisPass = values.some((v) => v.pass === lastPass);
    if (!ended && connected && p && p.state === 2 && p.test_index === i && !thisPass) {
      state = "running";
      const samples = run.samples.filter((s) => s.test_index === i && s.pass === p.pass);
      const t = samples.length ? samples[samples.length - 1].t : 0;
      live = { mbps: p.live_mbps, done: Math.min(1, t / run.run.settings.duration_s) };
    } else if (state === "idle" && ended) state = "missing";
    tiles.push({ state, figures, live });
  }
  return tiles;
}

// Live chart -----------------------------------------------------------------------------------

// Round steps (1, 2 or 5 times a power of ten) that give about four lines.
function niceStep(top) {
  const raw = top / 4;
  const power = 10 ** Math.floor(Math.log10(raw));
  for (const m of [1, 2, 5, 10]) if (raw <= m * power) return m * power;
  return 10 * power;
}

// Sequential and random tests differ by orders of magnitude: each group has its own panel and
// scale, as in the run's picture, so that the 4 KiB lines do not lie flat on zero.
const CHART_GROUPS = [{ random: false, name: "Sequential" }, { random: true, name: "Random 4 KiB" }];
const CHART_FONT = 12;

// One panel: its frame is box {left, top, width, height} in the chart's own pixels.
function drawPanel(chart, box, group, samples, span, running) {
  const own = samples.filter((s) => catalogue.tests[s.test_index] && catalogue.tests[s.test_index].random === group.random);
  const left = box.left + 7 * CHART_FONT * 0.6 + 6, right = box.left + box.width - 4;
  const top = box.top + CHART_FONT + 10, bottom = box.top + box.height - CHART_FONT - 8;
  const highest = Math.max(1, ...own.map((s) => s.mbps));
  const step = niceStep(highest);
  const yTop = Math.ceil(highest / step) * step;
  const x = (t) => left + (t / span) * (right - left);
  const y = (v) => bottom - (v / yTop) * (bottom - top);
  for (let v = 0; v <= yTop + step / 2; v += step) {
    chart.append(svg("line", { class: v ? "tick" : "axis", x1: left, y1: y(v), x2: right, y2: y(v) }));
    chart.append(svg("text", { x: left - 5, y: y(v) + 4, "text-anchor": "end" }, number(v, v < 10 && step < 1 ? 1 : 0)));
  }
  chart.append(svg("line", { class: "axis", x1: left, y1: top, x2: left, y2: bottom }));
  chart.append(svg("text", { class: "title", x: box.left + 4, y: box.top + CHART_FONT + 2, "text-anchor": "start" },
    `${group.name}, MB/s`));
  // As many time labels as fit, the first and the last kept inside the frame.
  const room = (right - left) / (CHART_FONT * 3);
  const tStep = [1, 2, 5, 10, 15, 30, 60, 120, 300].find((m) => span / m <= room) || 600;
  for (let t = 0; t <= span + 1e-9; t += tStep) {
    const anchor = t === 0 ? "start" : x(t) > right - CHART_FONT * 1.5 ? "end" : "middle";
    chart.append(svg("text", { x: t === 0 ? left : Math.min(x(t), right), y: box.top + box.height - 4, "text-anchor": anchor }, `${t} s`));
  }
  for (const { index: i, random } of catalogue.tests) {
    if (random !== group.random) continue;
    const line = own.filter((s) => s.test_index === i);
    if (!line.length) continue;
    const colour = lineColour(i);
    const points = line.map((s) => `${x(s.t).toFixed(1)},${y(s.mbps).toFixed(1)}`).join(" ");
    const cls = `line${isWrite(i) ? " write" : ""}${i === running ? " now" : ""}`;
    // Through the style object: the page's policy refuses style attributes, and a presentation
    // attribute cannot name a stylesheet variable.
    const polyline = svg("polyline", { class: cls, points, "data-test": String(i) });
    polyline.style.stroke = colour;
    chart.append(polyline);
    if (line.length === 1) {
      const dot = svg("circle", { cx: x(line[0].t), cy: y(line[0].mbps), r: 2.5 });
      dot.style.fill = colour;
      chart.append(dot);
    }
  }
}

function drawChart() {
  const chart = $("chart");
  for (const node of [...chart.children]) if (node.tagName !== "title") node.remove();
  const p = run && run.progress;
  const pass = p ? p.pass : 0;
  const samples = run ? run.samples.filter((s) => s.pass === pass) : [];
  // One unit of the drawing is one CSS pixel: the text is as large at 360 px as at 1280.
  const width = Math.max(240, Math.round(chart.getBoundingClientRect().width) || 640);
  const side = width >= 560;
  const panelHeight = side ? 200 : 170;
  const heading = CHART_FONT + 20;
  const height = heading + (side ? panelHeight : 2 * panelHeight + 8);
  chart.setAttribute("viewBox", `0 0 ${width} ${height}`);
  const span = Math.max(run && run.run ? run.run.settings.duration_s : 1, ...samples.map((s) => s.t));
  const running = p && p.state === 2 && !(run && run.end) ? p.test_index : -1;
  const passText = p && p.passes > 1 ? `, pass ${pass + 1} of ${p.passes}` : "";
  let title = "Live MB/s of each test";
  if (running >= 0) title = `${testLabel(running)} running${passText}`;
  else if (samples.length) title = `MB/s over each test's time${passText}`;
  chart.append(svg("text", { class: "title", x: 8, y: CHART_FONT + 6, "text-anchor": "start" }, title));
  CHART_GROUPS.forEach((group, k) => {
    const box = side ? { left: k * (width / 2) + 4, top: heading, width: width / 2 - 8, height: panelHeight }
      : { left: 4, top: heading + k * (panelHeight + 8), width: width - 8, height: panelHeight };
    drawPanel(chart, box, group, samples, span, running);
  });
  const legend = $("chart-legend");
  legend.replaceChildren();
  for (const { index: i } of catalogue.tests) {
    if (!samples.some((s) => s.test_index === i)) continue;
    const swatch = el("span", { class: isWrite(i) ? "swatch write" : "swatch" });
    swatch.style.borderTopColor = lineColour(i);
    legend.append(el("span", { "data-test": String(i) }, swatch, testLabel(i)));
  }
}

// A new width redraws the chart at its own size.
new ResizeObserver(() => drawChart()).observe($("chart"));

// Live run -------------------------------------------------------------------------------------

function apply(name, data) {
  if (name === "snapshot") { run = data.run ? data : null; return; }
  if (name === "run") {
    run = { run: data, progress: null, samples: [], results: [], end: null, active: true };
    return;
  }
  if (!run) return;
  if (name === "progress") {
    // The pass's samples stay: one line per test of the pass.
    if (run.progress && run.progress.pass !== data.pass) run.samples = [];
    run.progress = data;
  } else if (name === "sample") run.samples.push(data);
  else if (name === "result") run.results.push(data);
  else if (name === "end") { run.end = data; run.active = false; loadHistory(); }
}

function stepText() {
  if (!run) return "No run yet.";
  const p = run.progress;
  const passText = p && p.passes > 1 ? ` (pass ${p.pass + 1} of ${p.passes})` : "";
  if (run.end) {
    const kept = run.end.outcome === "cancelled" ? ": what was measured is kept" : "";
    const error = run.end.error ? `: ${run.end.error}` : "";
    const id = run.end.record_id ? ` Kept as run ${run.end.record_id}.` : "";
    return `${capitalised(outcomeText(run.end.outcome))}${kept}${error}.${id}`;
  }
  // Later passes begin with their own preparation, not with the run's start.
  if (!p || (p.state === 0 && p.pass === 0)) return `Starting…${passText}`;
  if (p.state <= 1) return `Preparing the test file: ${Math.round(p.prepare_percent)}%${passText}`;
  return `Running ${p.current_test || "…"} (${p.tests_done + 1} of ${p.tests_total})${passText}`;
}

function timeLeftText(p) {
  if (!p || p.run_left_s === null || p.run_left_s === undefined) return "";
  const test = p.test_left_s === null || p.test_left_s === undefined ? "" : `${clockText(p.test_left_s)} left in this test, `;
  return `${test}${clockText(p.run_left_s)} left in the run`;
}

function render() {
  const p = run && run.progress;
  const active = !!(run && run.active && !run.end);
  const step = $("step");
  if (!connected && active) {
    // The run's state is unknown until the server answers again: nothing may look live.
    step.textContent = "The server does not answer: the run's state is unknown. Retrying…";
    step.classList.add("lost");
  } else {
    step.textContent = stepText();
    step.classList.remove("lost");
  }
  $("progress").value = run ? (run.end && run.end.outcome === "done" ? 100 : p ? p.percent : 0) : 0;
  $("time-left").textContent = connected && active ? timeLeftText(p) : "";
  $("measured").textContent = run && run.run ? `Measuring ${measuredText(run.run.volume, run.run.settings.size_mb)}.` : "";
  const warnings = run && (run.end && run.end.warnings ? run.end.warnings : run.run && run.run.warnings);
  fillWarnings($("warnings"), warnings);
  const live = connected && active && p && p.state === 2;
  $("live-mbps").textContent = live ? p.live_mbps.toFixed(1) : "–";
  document.querySelector(".live-rate").hidden = !live;
  $("live-test").textContent = live ? p.current_test : "";
  $("start").disabled = active || !connected;
  $("stop").disabled = !active || !connected;
  $("settings-fields").disabled = active;
  $("memory-note").hidden = !memoryNoteWanted(run && run.run && run.run.memory_backed, warnings);
  fillGrid($("results"), liveTiles());
  drawChart();
}

// A reloaded page starts with the settings of the run the server has, not with the defaults,
// unless the person has typed or chosen something before the server's word arrived.
let formFilled = false;
$("settings-fields").addEventListener("input", () => { formFilled = true; });
function fillForm(settings) {
  formFilled = true;
  $("dir").value = settings.dir;
  for (const key of ["size_mb", "duration_s", "passes"]) $(key).value = String(settings[key]);
  setTestMask(settings.test_mask);
}

const EVENTS = ["snapshot", "run", "progress", "sample", "result", "end"];

function handleEvent(name, text) {
  if (!EVENTS.includes(name)) return;
  connected = true;
  apply(name, JSON.parse(text));
  // While a run goes on, every tab shows its settings, whatever this tab had typed before.
  const fresh = name === "snapshot" || name === "run";
  if (run && run.run && ((fresh && run.active) || !formFilled)) fillForm(run.run.settings);
  render();
}

function showDisconnected(text) {
  connected = false;
  $("connection").textContent = text;
  render();
}

// A refusal (the server's limit of live pages, or no valid token) ends the stream for good; a
// lost one is tried again.
async function connect() {
  for (;;) {
    let response = null;
    try {
      response = await authFetch("/api/events", { cache: "no-store" });
    } catch {
      response = null;
    }
    if (response && response.status === 503)
      return showDisconnected("Not connected: this server already has its 32 live pages open. Close one of them and reload.");
    if (response && response.status === 401) {
      $("access").hidden = false;
      return showDisconnected("Not connected: this page has no valid token.");
    }
    if (response && response.ok) {
      connected = true;
      $("connection").textContent = "Connected to this machine's kvdiskbench.";
      render();
      try {
        await readEventStream(response, handleEvent);
      } catch {
        // The connection broke; said below.
      }
    }
    showDisconnected("Connection lost; retrying…");
    await new Promise((resolve) => setTimeout(resolve, RETRY_MS));
  }
}

// History --------------------------------------------------------------------------------------

// The record's own word for how a run ended (done, cancelled, failed), as the terminal says it.
function outcomeText(outcome) {
  return outcome || "ended";
}

function capitalised(text) {
  return text.charAt(0).toUpperCase() + text.slice(1);
}

// The history is read a page at a time; historyOffset is the first run shown.
let historyOffset = 0;
const HISTORY_PAGE = 50;

async function loadHistory() {
  let { status, data } = await api("GET", `/api/history?offset=${historyOffset}&limit=${HISTORY_PAGE}`);
  // A deletion can leave the last page empty: step back to one that has runs.
  if (status === 200 && data && !data.runs.length && historyOffset > 0) {
    historyOffset = Math.max(0, historyOffset - HISTORY_PAGE);
    ({ status, data } = await api("GET", `/api/history?offset=${historyOffset}&limit=${HISTORY_PAGE}`));
  }
  const tbody = document.querySelector("#history-table tbody");
  tbody.replaceChildren();
  if (status !== 200 || !data) {
    $("history-note").textContent = (data && data.error) || "The history could not be read.";
    return;
  }
  if (!data.runs.length) $("history-note").textContent = "No stored runs yet.";
  else if (/^No stored|could not/.test($("history-note").textContent)) $("history-note").textContent = "";
  chosen = chosen.filter((id) => data.runs.some((r) => r.id === id));
  for (const r of data.runs) tbody.append(historyRow(r));
  $("compare").disabled = chosen.length !== 2;
  showHistoryPages(data);
}

function showHistoryPages(data) {
  const last = Math.min(data.offset + data.runs.length, data.total);
  $("history-pages").hidden = data.total <= data.runs.length && data.offset === 0;
  $("history-range").textContent = data.total ? `Runs ${data.offset + 1} to ${last} of ${data.total}` : "";
  $("history-newer").disabled = data.offset === 0;
  $("history-older").disabled = last >= data.total;
}

$("history-newer").addEventListener("click", () => { historyOffset = Math.max(0, historyOffset - HISTORY_PAGE); loadHistory(); });
$("history-older").addEventListener("click", () => { historyOffset += HISTORY_PAGE; loadHistory(); });

function historyRow(r) {
  const box = el("input", { type: "checkbox", id: `pick-${r.id}`, "aria-label": `Compare run ${r.id}` });
  box.checked = chosen.includes(r.id);
  box.addEventListener("change", () => {
    chosen = box.checked ? [...chosen, r.id].slice(-2) : chosen.filter((id) => id !== r.id);
    for (const other of document.querySelectorAll("#history-table input[type=checkbox]"))
      other.checked = chosen.includes(Number(other.id.slice(5)));
    $("compare").disabled = chosen.length !== 2;
  });
  const open = el("button", { type: "button", class: "link", text: "Open", "aria-label": `Open run ${r.id}` });
  open.addEventListener("click", () => openRun(r.id));
  const acts = el("td", { class: "acts" });
  const remove = el("button", { type: "button", class: "link", text: "Delete", "aria-label": `Delete run ${r.id}` });
  // A deletion cannot be undone, so it asks first, in the row itself.
  remove.addEventListener("click", () => {
    const yes = el("button", { type: "button", class: "link danger", text: `Delete run ${r.id}` });
    const no = el("button", { type: "button", class: "link", text: "Keep" });
    yes.addEventListener("click", () => deleteRun(r.id));
    no.addEventListener("click", () => { acts.replaceChildren(open, remove); remove.focus(); });
    acts.replaceChildren(el("span", { class: "confirm" }, "Delete for good?", yes, no));
    no.focus();
  });
  acts.append(open, remove);
  const settings = `${r.size_mb} MiB, ${r.passes} pass${r.passes === 1 ? "" : "es"}`;
  const figures = el("td", { class: "figures" });
  for (const b of r.best || []) {
    const test = catalogue.tests[b.test_index];
    if (!test) continue;
    figures.append(el("span", { class: "fig", "data-test": String(b.test_index) },
      el("abbr", { title: test.label, text: test.column || test.label }), b.measured ? format(b.mbps, "mbps") : "–"));
  }
  return el("tr", { "data-id": String(r.id) },
    el("td", { class: "pick" }, box),
    el("td", { class: "id", text: `Run ${r.id}` }),
    el("td", { class: "when", text: r.started.replace("T", " ").replace("Z", "") }),
    el("td", { class: "volume", text: `${r.host ? r.host + ": " : ""}${r.dir} · ${r.device || "no device"} (${r.fs_type || "unknown file system"})` }),
    el("td", { class: "settings", text: settings }),
    figures,
    el("td", { class: "outcome", text: outcomeText(r.outcome) }),
    acts);
}


let opened = null;  // the stored run on show, redrawn when the figure changes

async function openRun(id) {
  const { status, data } = await api("GET", `/api/history/${id}`);
  const detail = $("detail");
  if (status !== 200) {
    opened = null;
    detail.replaceChildren(el("p", { class: "refusal", text: (data && data.error) || "not found" }));
    return;
  }
  opened = data;
  showRun(data, true);
}

function storedTiles(data) {
  const tiles = catalogue.tests.map(() => ({ state: "off", figures: null, live: null }));
  for (const s of data.summary) {
    const figures = s.measured ? { mbps: s.mbps, iops: s.iops, lat_us: s.lat_us, count: s.measured,
      min: s.mbps_min, max: s.mbps_max, median: s.mbps_median } : null;
    tiles[s.test_index] = { state: s.measured ? "done" : "missing", figures, live: null };
  }
  return tiles;
}

function showRun(data, focus) {
  const detail = $("detail");
  const grid = el("div", { class: "grid", id: "stored-results", role: "group", "aria-label": `Results of run ${data.id}` });
  fillGrid(grid, storedTiles(data));
  const heading = el("h3", { tabindex: "-1", text: `Run ${data.id}, ${data.started.replace("T", " ").replace("Z", " UTC")}` });
  const parts = [heading,
    el("p", { class: "note measured", text: `Measured ${measuredText(data.volume, data.size_mb)}.` }),
    el("p", { class: "note", text: `${data.settings_text}; ${outcomeText(data.outcome)}${data.error ? ": " + data.error : ""}` })];
  if (memoryNoteWanted(data.memory_backed, data.warnings))
    parts.push(el("p", { class: "warning", text: "The directory is on a RAM-backed file system: these figures measure memory." }));
  if (data.steady_text)
    parts.push(el("p", { class: "note", id: "stored-steady", text: data.steady_text.trim() }));
  const warnings = el("ul", { class: "warnings", id: "stored-warnings", "aria-label": `Warnings about run ${data.id}` });
  fillWarnings(warnings, data.warnings);
  parts.push(grid, warnings,
    authorizedImage(`/api/history/${data.id}/export?format=svg&warnings=0`, { class: "picture", alt: `Picture of run ${data.id}` }),
    exportLinks((format) => `/api/history/${data.id}/export?format=${format}`));
  detail.replaceChildren(...parts);
  if (focus) heading.focus();
}

async function deleteRun(id) {
  const { status, data } = await api("DELETE", `/api/history/${id}`);
  if (status === 200 && opened && opened.id === id) {
    opened = null;
    $("detail").replaceChildren();
  }
  // Said once the list shows it.
  await loadHistory();
  $("history-note").textContent = status === 200 ? `Run ${id} deleted.`
    : (data && data.error) || `Run ${id} could not be deleted.`;
}

async function compare() {
  // The older run first: the change reads as from then to now.
  const [a, b] = [...chosen].sort((x, y) => x - y);
  opened = null;
  const { status, data } = await api("GET", `/api/compare?a=${a}&b=${b}`);
  const detail = $("detail");
  if (status !== 200) {
    detail.replaceChildren(el("p", { class: "refusal", text: (data && data.error) || "cannot compare" }));
    return;
  }
  const tbody = el("tbody");
  for (const r of data.rows) {
    let change = "–";
    let mark = "";
    if (r.both) {
      change = `${r.change_pct > 0 ? "+" : ""}${r.change_pct.toFixed(1)} %`;
      if (r.beyond_spread) { change += " *"; mark = "beyond"; }
    }
    // A test that one run did not measure has no figure there, not a zero.
    const shown = (v) => (v > 0 ? format(v, "mbps") : "–");
    tbody.append(el("tr", {}, el("th", { scope: "row", text: testLabel(r.test_index) }),
      el("td", { class: "number", text: shown(r.a_mbps) }),
      el("td", { class: "number", text: shown(r.b_mbps) }),
      el("td", { class: `number ${mark}`, text: change })));
  }
  const heading = el("h3", { tabindex: "-1", text: `Run ${data.a.id} against run ${data.b.id} (best MB/s)` });
  detail.replaceChildren(heading, el("div", { class: "scroll", tabindex: "0" }, el("table", { id: "compare-table" },
    el("thead", {}, el("tr", {}, el("th", { scope: "col", text: "Test" }),
      el("th", { scope: "col", class: "number", text: `Run ${data.a.id}` }),
      el("th", { scope: "col", class: "number", text: `Run ${data.b.id}` }),
      el("th", { scope: "col", class: "number", text: "Change" }))), tbody)),
    el("p", { class: "note", text: "* beyond the spread of the passes (known with three passes or more in each run)." }));
  // One difference a line, as the terminal gives them: each run's mount options on its own.
  if (data.differences && data.differences.length)
    detail.append(el("div", { class: "warning", id: "compare-differences" },
      el("p", { text: "Not measured alike, so the figures may not compare:" }),
      el("ul", {}, ...data.differences.map((d) => el("li", { text: d })))));
  heading.focus();
}

// Start ----------------------------------------------------------------------------------------

$("all-tests").addEventListener("click", () => setAllTests(true));
$("no-tests").addEventListener("click", () => setAllTests(false));
$("settings-form").addEventListener("submit", start);
$("stop").addEventListener("click", stop);
$("compare").addEventListener("click", compare);
for (const radio of document.querySelectorAll("input[name=figure]"))
  radio.addEventListener("change", () => {
    figure = radio.value;
    render();
    if (opened && document.getElementById("stored-results")) showRun(opened, false);
  });
// The machine's own view and the fleet's, one shown at a time.
for (const button of document.querySelectorAll("nav.views .view"))
  button.addEventListener("click", () => {
    for (const other of document.querySelectorAll("nav.views .view")) {
      const on = other === button;
      other.setAttribute("aria-pressed", String(on));
      $(other.getAttribute("aria-controls")).hidden = !on;
    }
  });
$("new-tab").addEventListener("click", async () => {
  const refused = await openNewTab();
  $("new-tab-note").textContent = refused ? `No new tab: ${refused}.` : "";
});
render();
const refused = await signIn();
if (refused) {
  $("access").textContent = refused;
  $("access").hidden = false;
  showDisconnected("Not connected: this page has no access yet.");
} else if (!(await loadCatalogue())) {
  showDisconnected("Not connected: the server did not say which tests it runs.");
} else {
  buildTestBoxes();
  applyDefaults();
  connect();
  loadVolumes();
  loadHistory();
}
