// The fleet view: many hosts' runs side by side, as kvdiskbench fleet shows them.
import { $, el } from "./dom.js";
import { authFetch, authorizedImage, exportLinks } from "./session.js";

function cellText(c) {
  if (!c.measured) return "-";
  // A figure and its unit never part at the end of a line.
  return `${c.mbps.toFixed(1)}\u00a0MB/s ${c.diff_pct >= 0 ? "+" : ""}${c.diff_pct.toFixed(1)}%${c.outlier ? "\u00a0!" : ""}` +
    `, ${c.iops.toFixed(0)}\u00a0IOPS, ${c.lat_us.toFixed(1)}\u00a0µs`;
}

// "2026-12-26T06:45:10Z" as "2026-12-26 06:45".
function when(utc) {
  return utc ? utc.slice(0, 10) + " " + utc.slice(11, 16) : "";
}

// The inventory's hosts that have no result in the round, with why.
function missingList(report) {
  if (!report.missing || !report.missing.length) return [];
  return [el("h3", { text: "Without a result in this round" }),
    el("ul", { id: "fleet-missing" }, ...report.missing.map((m) => el("li", { text: `${m.name}: ${m.state}${m.why ? ": " + m.why : ""}` })))];
}

// Each cell names its column too: on a narrow screen a host becomes a card and the heads go.
function table(report) {
  const head = el("tr", {}, el("th", { scope: "col", text: "Host" }), el("th", { scope: "col", text: "Started (UTC)" }),
    ...report.tests.map((t) => el("th", { scope: "col", text: t.label })));
  const rows = report.hosts.map((h) => el("tr", {}, el("th", { scope: "row", text: h.name + (h.memory_fs ? " (RAM)" : "") }),
    el("td", { class: "when", "data-label": "Started (UTC)", text: when(h.started_utc) }),
    ...h.tests.map((c, i) => el("td", { class: c.outlier ? "num off" : "num", "data-label": report.tests[i].label, text: cellText(c) }))));
  const median = el("tr", { class: "median" }, el("th", { scope: "row", text: "Fleet median" }), el("td", { class: "when" }),
    ...report.tests.map((t) => el("td", { class: "num", "data-label": t.label, text: t.hosts ? `${t.median.toFixed(1)} MB/s` : "-" })));
  return el("table", { id: "fleet-table" }, el("thead", {}, head), el("tbody", {}, ...rows, median));
}

// What the flags ask of a person, before the table they come from.
function flagList(report) {
  if (!report.flags || !report.flags.length) return [];
  return [el("ul", { id: "fleet-flags", class: "warnings" }, ...report.flags.map((f) => el("li", { text: f })))];
}

// The picture is drawn for the width it is shown at, so that its text keeps its size.
let pictureWidth = 0;
let pictureQuery = null;
function picture() {
  pictureWidth = Math.round($("fleet-view").clientWidth) || 1100;
  const sep = pictureQuery ? "&" : "?";
  return authorizedImage(`/api/fleet${pictureQuery}${sep}format=svg&width=${Math.max(240, pictureWidth)}`,
    { class: "picture", alt: "Best MB/s per host and test, with the fleet's median" });
}
new ResizeObserver(() => {
  const old = document.querySelector("#fleet-view img.picture");
  const now = Math.round($("fleet-view").clientWidth);
  if (old && now && Math.abs(now - pictureWidth) > 40) old.replaceWith(picture());
}).observe($("fleet-view"));

async function showFleet(event) {
  if (event) event.preventDefault();
  const name = $("fleet-name").value.trim();
  const query = name ? `?name=${encodeURIComponent(name)}` : "";
  const view = $("fleet-view");
  let response;
  try {
    response = await authFetch(`/api/fleet${query}`);
  } catch {
    $("fleet-note").textContent = "The server could not be reached.";
    return;
  }
  const report = await response.json().catch(() => null);
  view.replaceChildren();
  if (!response.ok || !report) {
    $("fleet-note").textContent = (report && report.error) || "The fleet could not be read.";
    return;
  }
  if (!report.hosts.length && !(report.missing && report.missing.length)) {
    $("fleet-note").textContent = name ? "No runs match." : "No import yet: kvdiskbench import brings runs of other hosts.";
    return;
  }
  const round = report.round ? `Round ${report.round}${report.round_started_utc ? ", started " + when(report.round_started_utc) + " UTC" : ""}. ` : "";
  $("fleet-note").textContent = round + report.rule;
  const sep = query ? "&" : "?";
  pictureQuery = query;
  view.append(...flagList(report), table(report), ...missingList(report), picture(),
    exportLinks((format) => `/api/fleet${query}${sep}format=${format}`, (f) => f.fleet));
}

$("fleet-form").addEventListener("submit", showFleet);
// Opened, the view shows what the pattern chooses, the latest round or import when it is empty.
$("view-fleet").addEventListener("click", () => showFleet());
