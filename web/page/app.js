// The page: it only shows what the server says. The run lives in the server, so a reload or a
// second tab picks it up from the snapshot that every event stream begins with.
const PAIRS = ["SEQ1M Q8T1", "SEQ1M Q1T1", "RND4K Q32T1", "RND4K Q1T1"];
const KINDS = ["read", "write"];
const FIGURES = {
  mbps: { unit: "MB/s", digits: 2, better: "higher" },
  iops: { unit: "IOPS", digits: 0, better: "higher" },
  lat_us: { unit: "µs", digits: 1, better: "lower" },
};
const FIELDS = ["dir", "size_mb", "duration_s", "passes", "test_mask"];
const EXPORTS = [["json", "JSON"], ["csv", "CSV"], ["markdown", "Markdown"], ["svg", "SVG"], ["html", "HTML"]];

const $ = (id) => document.getElementById(id);
let run = null;       // the server's snapshot, kept current by the events
let figure = "mbps";
let chosen = [];      // history ids ticked for comparison

function el(tag, attrs = {}, ...children) {
  const node = document.createElement(tag);
  for (const [key, value] of Object.entries(attrs)) {
    if (key === "text") node.textContent = value;
    else if (key === "class") node.className = value;
    else node.setAttribute(key, value);
  }
  for (const child of children) node.append(child);
  return node;
}

function svg(tag, attrs = {}) {
  const node = document.createElementNS("http://www.w3.org/2000/svg", tag);
  for (const [key, value] of Object.entries(attrs)) node.setAttribute(key, value);
  return node;
}

function format(value, name) {
  if (value === undefined || value === null) return "–";
  return Number(value).toLocaleString(undefined, {
    minimumFractionDigits: FIGURES[name].digits, maximumFractionDigits: FIGURES[name].digits });
}

function testLabel(index) {
  return `${PAIRS[index >> 1]} ${index & 1 ? "Write" : "Read"}`;
}

async function api(method, path, body) {
  const init = { method, headers: {} };
  if (body !== undefined) {
    init.headers["Content-Type"] = "application/json";
    init.body = JSON.stringify(body);
  }
  const response = await fetch(path, init);
  if (response.status === 401) $("access").hidden = false;
  let data = null;
  try { data = await response.json(); } catch { data = null; }
  return { status: response.status, data };
}

// Settings -------------------------------------------------------------------------------------

function buildTestBoxes() {
  const box = $("test-boxes");
  for (let i = 0; i < 8; i++) {
    const input = el("input", { type: "checkbox", id: `test-${i}`, value: String(i) });
    input.checked = true;
    box.append(el("label", { for: `test-${i}` }, input, " " + testLabel(i)));
  }
  $("all-tests").addEventListener("click", () => setAllTests(true));
  $("no-tests").addEventListener("click", () => setAllTests(false));
}

function setAllTests(on) {
  for (let i = 0; i < 8; i++) $(`test-${i}`).checked = on;
}

function testMask() {
  let mask = 0;
  for (let i = 0; i < 8; i++) if ($(`test-${i}`).checked) mask |= 1 << i;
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
  for (const v of data.volumes) {
    const free = (v.free_bytes / 1e9).toFixed(1);
    const size = (v.total_bytes / 1e9).toFixed(1);
    // A drive letter's label is what its owner named it; on Linux there is none.
    const name = v.label ? `${v.mount_point} ${v.label}` : v.mount_point;
    const text = `${name} — ${v.device || "no device"}, ${v.fs_type}, ${free} of ${size} GB free`;
    select.append(el("option", { value: v.mount_point, text }));
  }
  select.addEventListener("change", () => {
    if (select.value) $("dir").value = select.value;
  });
}

// Live run -------------------------------------------------------------------------------------

function apply(name, data) {
  if (name === "snapshot") { run = data.run ? data : null; return; }
  if (name === "run") {
    run = { run: data, progress: null, samples: [], results: [], end: null, active: true };
    return;
  }
  if (!run) return;
  if (name === "progress") {
    const old = run.progress;
    if (old && (old.test_index !== data.test_index || old.pass !== data.pass)) run.samples = [];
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
    const words = { 3: "Finished", 4: "Stopped: what was measured is kept", 5: "Failed" };
    const error = run.end.error ? `: ${run.end.error}` : "";
    return `${words[run.end.state] || "Ended"}${error}.`;
  }
  if (!p || p.state === 0) return "Starting…";
  if (p.state === 1) return `Preparing the test file: ${Math.round(p.prepare_percent)}%${passText}`;
  return `Running ${p.current_test || "…"} (${p.tests_done + 1} of ${p.tests_total})${passText}`;
}

function drawChart() {
  const chart = $("chart");
  for (const node of [...chart.children]) if (node.tagName !== "title") node.remove();
  const samples = run ? run.samples : [];
  const width = 600, height = 200, left = 48, bottom = 22;
  const top = Math.max(1, ...samples.map((s) => s.mbps)) * 1.1;
  const span = Math.max(run && run.run ? run.run.settings.duration_s : 1, ...samples.map((s) => s.t));
  chart.append(svg("line", { class: "axis", x1: left, y1: height - bottom, x2: width, y2: height - bottom }));
  chart.append(svg("line", { class: "axis", x1: left, y1: 0, x2: left, y2: height - bottom }));
  const label = (x, y, text, anchor) => {
    const t = svg("text", { x, y, "text-anchor": anchor });
    t.textContent = text;
    chart.append(t);
  };
  label(left - 4, 12, `${Math.round(top)}`, "end");
  label(left - 4, height - bottom, "0", "end");
  label(width - 2, height - 6, `${span.toFixed(0)} s`, "end");
  if (run && run.progress && run.progress.state === 2) label(left + 6, 14, run.progress.current_test, "start");
  if (samples.length === 0) return;
  const x = (t) => left + (t / span) * (width - left - 4);
  const y = (v) => height - bottom - (v / top) * (height - bottom - 4);
  const points = samples.map((s) => `${x(s.t).toFixed(1)},${y(s.mbps).toFixed(1)}`).join(" ");
  chart.append(svg("polyline", { class: "line", points }));
}

// The best figure of each test over the passes seen so far, as the stored summary has it.
function bestResults(results) {
  const best = {};
  for (const r of results) {
    const b = best[r.test_index];
    if (!b) { best[r.test_index] = { ...r }; continue; }
    b.mbps = Math.max(b.mbps, r.mbps);
    b.iops = Math.max(b.iops, r.iops);
    b.lat_us = Math.min(b.lat_us, r.lat_us);
  }
  return best;
}

function fillResults(tbody, best) {
  tbody.replaceChildren();
  PAIRS.forEach((pair, row) => {
    const cells = KINDS.map((_, kind) => {
      const r = best[row * 2 + kind];
      return el("td", { class: "number", text: r ? format(r[figure], figure) : "–" });
    });
    tbody.append(el("tr", {}, el("th", { scope: "row", text: pair }), ...cells));
  });
}

function render() {
  $("step").textContent = stepText();
  const p = run && run.progress;
  const active = !!(run && run.active && !run.end);
  $("progress").value = run ? (run.end && run.end.state === 3 ? 100 : p ? p.percent : 0) : 0;
  $("live-mbps").textContent = active && p && p.state === 2 ? p.live_mbps.toFixed(1) : "–";
  $("live-test").textContent = active && p && p.state === 2 ? p.current_test : "";
  $("start").disabled = active;
  $("stop").disabled = !active;
  document.querySelector("#results thead tr").children[1].textContent = `Read (${FIGURES[figure].unit})`;
  document.querySelector("#results thead tr").children[2].textContent = `Write (${FIGURES[figure].unit})`;
  fillResults(document.querySelector("#results tbody"), bestResults(run ? run.results : []));
  drawChart();
}

// A reloaded page starts with the settings of the run the server has, not with the defaults.
let formFilled = false;
function fillForm(settings) {
  formFilled = true;
  $("dir").value = settings.dir;
  for (const key of ["size_mb", "duration_s", "passes"]) $(key).value = String(settings[key]);
  for (let i = 0; i < 8; i++) $(`test-${i}`).checked = (settings.test_mask >> i) & 1;
}

function connect() {
  const events = new EventSource("/api/events");
  const handle = (name) => (message) => {
    apply(name, JSON.parse(message.data));
    if (!formFilled && run && run.run) fillForm(run.run.settings);
    render();
  };
  for (const name of ["snapshot", "run", "progress", "sample", "result", "end"])
    events.addEventListener(name, handle(name));
  events.addEventListener("open", () => { $("connection").textContent = "Connected to this machine's kvdiskbench."; });
  events.addEventListener("error", () => {
    // A refusal (the server's limit of live pages) ends the stream for good; a lost one is retried.
    $("connection").textContent = events.readyState === EventSource.CLOSED
      ? "Not connected: this server already has its 32 live pages open. Close one of them and reload."
      : "Connection lost; retrying…";
  });
}

// History --------------------------------------------------------------------------------------

function outcomeText(outcome) {
  return { done: "finished", cancelled: "stopped", failed: "failed" }[outcome] || outcome;
}

async function loadHistory() {
  const { status, data } = await api("GET", "/api/history");
  const tbody = document.querySelector("#history-table tbody");
  tbody.replaceChildren();
  if (status !== 200 || !data) {
    $("history-note").textContent = (data && data.error) || "The history could not be read.";
    return;
  }
  $("history-note").textContent = data.runs.length ? "" : "No stored runs yet.";
  chosen = chosen.filter((id) => data.runs.some((r) => r.id === id));
  for (const r of data.runs) {
    const box = el("input", { type: "checkbox", id: `pick-${r.id}`, "aria-label": `Compare run ${r.id}` });
    box.checked = chosen.includes(r.id);
    box.addEventListener("change", () => {
      chosen = box.checked ? [...chosen, r.id].slice(-2) : chosen.filter((id) => id !== r.id);
      for (const other of document.querySelectorAll("#history-table input[type=checkbox]"))
        other.checked = chosen.includes(Number(other.id.slice(5)));
      $("compare").disabled = chosen.length !== 2;
    });
    const open = el("button", { type: "button", class: "link", text: "Open" });
    open.addEventListener("click", () => openRun(r.id));
    const remove = el("button", { type: "button", class: "link", text: "Delete", "aria-label": `Delete run ${r.id}` });
    remove.addEventListener("click", () => deleteRun(r.id));
    tbody.append(el("tr", { "data-id": String(r.id) },
      el("td", {}, box),
      el("td", { text: r.started }),
      el("td", { text: `${r.device || "–"} (${r.fs_type || "?"}) ${r.dir}` }),
      el("td", { text: `${r.size_mb} MiB, ${r.passes} pass${r.passes === 1 ? "" : "es"}` }),
      el("td", { text: outcomeText(r.outcome) }),
      el("td", {}, open, remove)));
  }
  $("compare").disabled = chosen.length !== 2;
}

function exportLinks(id) {
  const links = EXPORTS.map(([name, text]) =>
    el("a", { href: `/api/history/${id}/export?format=${name}`, download: "", text }));
  return el("p", { class: "exports" }, "Export: ", ...links);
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

function showRun(data, focus) {
  const detail = $("detail");
  const best = {};
  for (const s of data.summary) if (s.measured) best[s.test_index] = s;
  const tbody = el("tbody");
  fillResults(tbody, best);
  const table = el("table", {}, el("thead", {}, el("tr", {}, el("th", { scope: "col", text: "Test" }),
    el("th", { scope: "col", class: "number", text: `Read (${FIGURES[figure].unit})` }),
    el("th", { scope: "col", class: "number", text: `Write (${FIGURES[figure].unit})` }))), tbody);
  const heading = el("h3", { tabindex: "-1", text: `Run ${data.id}, ${data.started}` });
  detail.replaceChildren(heading,
    el("p", { class: "note", text: `${data.dir} on ${data.device || "–"}; ${data.size_mb} MiB, ${data.duration_s} s per test, ${data.passes} pass(es); ${outcomeText(data.outcome)}${data.error ? ": " + data.error : ""}` }),
    el("div", { class: "scroll", tabindex: "0" }, table), exportLinks(data.id));
  if (focus) heading.focus();
}

async function deleteRun(id) {
  const { status } = await api("DELETE", `/api/history/${id}`);
  if (status === 200) {
    opened = null;
    $("detail").replaceChildren();
    $("history-note").textContent = `Run ${id} deleted.`;
  }
  await loadHistory();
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
      el("th", { scope: "col", class: "number", text: `Run ${data.a.id}, ${data.a.started}` }),
      el("th", { scope: "col", class: "number", text: `Run ${data.b.id}, ${data.b.started}` }),
      el("th", { scope: "col", class: "number", text: "Change" }))), tbody)),
    el("p", { class: "note", text: "* beyond the spread of the passes (known with three passes or more in each run)." }));
  heading.focus();
}

// Start ----------------------------------------------------------------------------------------

buildTestBoxes();
$("settings-form").addEventListener("submit", start);
$("stop").addEventListener("click", stop);
$("compare").addEventListener("click", compare);
for (const radio of document.querySelectorAll("input[name=figure]"))
  radio.addEventListener("change", () => {
    figure = radio.value;
    render();
    if (opened && document.querySelector("#detail h3")?.textContent.startsWith("Run " + opened.id + ","))
      showRun(opened, false);
  });
render();
connect();
loadVolumes();
loadHistory();
