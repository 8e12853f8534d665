// The fleet view: many hosts' runs side by side, as kvdiskbench fleet shows them.
import { $, el } from "./dom.js";
import { authFetch, authorizedImage, exportLinks } from "./session.js";

function cellText(c) {
  if (!c.measured) return "-";
  return `${c.mbps.toFixed(1)} ${c.diff_pct >= 0 ? "+" : ""}${c.diff_pct.toFixed(1)}%${c.outlier ? " !" : ""}`;
}

function table(report) {
  const head = el("tr", {}, el("th", { scope: "col", text: "Host" }),
    ...report.tests.map((t) => el("th", { scope: "col", text: `${t.label} MB/s` })));
  const rows = report.hosts.map((h) => el("tr", {}, el("th", { scope: "row", text: h.name }),
    ...h.tests.map((c) => el("td", { class: c.outlier ? "num off" : "num", text: cellText(c) }))));
  const median = el("tr", {}, el("th", { scope: "row", text: "Fleet median" }),
    ...report.tests.map((t) => el("td", { class: "num", text: t.hosts ? t.median.toFixed(1) : "-" })));
  return el("table", { id: "fleet-table" }, el("thead", {}, head), el("tbody", {}, ...rows, median));
}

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
  if (!report.hosts.length) {
    $("fleet-note").textContent = name ? "No runs match." : "No import yet: kvdiskbench import brings runs of other hosts.";
    return;
  }
  $("fleet-note").textContent = report.rule;
  const sep = query ? "&" : "?";
  view.append(table(report),
    authorizedImage(`/api/fleet${query}${sep}format=svg`, { class: "picture", alt: "Best MB/s per host and test, with the fleet's median" }),
    exportLinks((format) => `/api/fleet${query}${sep}format=${format}`, (f) => f.fleet));
}

$("fleet-form").addEventListener("submit", showFleet);
