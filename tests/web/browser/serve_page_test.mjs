// The serve page in Debian's chromium: opened from the printed link, whose one-time code leaves
// the address bar; a run watched live and across a reload, and in a second tab opened from the
// page; another user's server on another port of 127.0.0.1 gets no credential from the browser;
// a page without a link, or with a used one, says what to do; a second run started with the
// keyboard and stopped, both in the history, compared, opened, exported as SVG and one deleted;
// the layout at 1280 and 360 px, light and dark; a server that goes away.
// Arguments: the kvdiskbench binary, a scratch directory, where to save the screenshot (the
// other screenshots go beside it). With KV_SERVE_WINE set to the wine program, the binary is
// kvdiskbench.exe, run under it.
import { spawn, spawnSync } from "node:child_process";
import { mkdirSync, mkdtempSync, realpathSync, writeFileSync } from "node:fs";
import { readFile } from "node:fs/promises";
import { createServer } from "node:http";
import { connect } from "node:net";
import { createInterface } from "node:readline";
import { chromium } from "playwright-core";
import assert from "node:assert/strict";

const [binary, scratch, screenshot] = process.argv.slice(2);
const wine = process.env.KV_SERVE_WINE || "";
// A local path as the server names it: under Wine, on the Z: drive that maps /.
const serverPath = (path) => (wine && path.startsWith("/") ? "Z:" + path.replaceAll("/", "\\") : path);

function startServer() {
  // Under Wine, a history of the test's own rather than the prefix's default one.
  const args = wine ? [binary, "serve", "--history-file", serverPath(`${scratch}/history.sqlite`)] : ["serve"];
  const child = spawn(wine || binary, args, { stdio: ["ignore", "pipe", "inherit"] });
  child.on("error", () => {});
  return new Promise((resolve, reject) => {
    const lines = createInterface({ input: child.stdout });
    lines.once("line", (line) => {
      if (!line.startsWith("Open ")) reject(new Error(`no URL printed: ${line}`));
      resolve({ child, url: line.slice(5).trim() });
    });
    child.once("exit", (code) => reject(new Error(`serve ended with ${code}`)));
  });
}

async function progressValue(page) {
  return page.locator("#progress").evaluate((p) => p.value);
}

async function settle(page, text) {
  try {
    await page.locator("#step").filter({ hasText: text }).waitFor();
  } catch (error) {
    const said = await page.evaluate(() => [...document.querySelectorAll("#step, [id$=-refusal]")]
      .map((e) => `${e.id}: ${e.textContent}`).filter((t) => !t.endsWith(": ")).join("; ")).catch(() => "?");
    throw new Error(`no "${text}" on the page, which says "${said}": ${error.message}`);
  }
}

const { child, url } = await startServer();
const origin = new URL(url).origin;
const browser = await chromium.launch({ executablePath: "/usr/bin/chromium", headless: true,
  args: ["--no-sandbox"] });
let failed = false;
const mounted = [];
const shot = (name) => screenshot.replace(/\.png$/, `-${name}.png`);
const context = await browser.newContext({ viewport: { width: 1280, height: 900 }, acceptDownloads: true });
// Every wait is for something a page must show; its deadline only ends a hang.
context.setDefaultTimeout(120000);
const page = await context.newPage();
const tile = (test, state) => page.locator(`#results .tile[data-test="${test}"]${state ? `[data-state=${state}]` : ""}`);

// Every header of the history on one line, no word broken.
async function assertHeadersWhole(label) {
  const broken = await page.locator("#history-table thead th").evaluateAll((cells) => cells
    .filter((c) => c.offsetWidth && c.textContent.trim() && !c.querySelector(".hidden"))
    .filter((c) => { const r = document.createRange(); r.selectNodeContents(c); return r.getClientRects().length > 1; })
    .map((c) => c.textContent));
  assert.deepEqual(broken, [], `${label}: history headers that wrap`);
}

// The three number inputs line up however their labels wrap.
async function assertInputsAligned(label) {
  const tops = await page.locator(".row input").evaluateAll((inputs) => inputs.map((i) => Math.round(i.getBoundingClientRect().top)));
  assert.equal(new Set(tops).size, 1, `${label}: inputs at ${tops}`);
}

// The chart is drawn at its own size: its text as large as the page's small print, every label
// inside the frame and clear of its edge.
async function assertChartLegible(label) {
  // A new width redraws the chart from a ResizeObserver, after the resize itself: wait for it.
  await page
    .waitForFunction(() => {
      const chart = document.getElementById("chart");
      return Math.abs(chart.getBoundingClientRect().width / chart.viewBox.baseVal.width - 1) < 0.02;
    }, null, { timeout: 30000 })
    .catch(() => {});
  const { scale, font, outside } = await page.evaluate(() => {
    const chart = document.getElementById("chart");
    const box = chart.getBoundingClientRect();
    const out = [];
    for (const t of chart.querySelectorAll("text")) {
      const r = t.getBoundingClientRect();
      if (r.left < box.left + 1 || r.right > box.right - 1 || r.top < box.top + 1 || r.bottom > box.bottom - 1) out.push(t.textContent);
    }
    const sample = chart.querySelector("text");
    return { scale: box.width / chart.viewBox.baseVal.width, font: sample.getBoundingClientRect().height, outside: out };
  });
  assert.ok(Math.abs(scale - 1) < 0.02, `${label}: the chart is scaled by ${scale}`);
  assert.ok(font >= 11, `${label}: chart text ${font} px tall`);
  assert.deepEqual(outside, [], `${label}: chart labels at or over the edge`);
}

// Nothing of the page may stick out of its panel: no cut-off column, no hidden scroll.
async function assertFits(label) {
  const over = await page.evaluate(() => {
    const out = [];
    for (const section of document.querySelectorAll("section")) {
      const box = section.getBoundingClientRect();
      for (const node of section.querySelectorAll("button, input, td, th, .tile, img")) {
        const r = node.getBoundingClientRect();
        if (r.width === 0) continue;
        if (r.left < box.left - 0.5 || r.right > box.right + 0.5) out.push(`${node.tagName}#${node.id || ""} "${node.textContent.trim().slice(0, 20)}" ${Math.round(r.left)}..${Math.round(r.right)} in ${Math.round(box.left)}..${Math.round(box.right)}`);
      }
    }
    if (document.documentElement.scrollWidth > window.innerWidth) out.push(`page ${document.documentElement.scrollWidth} px wide`);
    return out;
  });
  assert.deepEqual(over, [], `${label}: outside its panel`);
}

try {
  const foreign = [];
  // The figures are fetched with the token and shown from memory, as blob: addresses of this origin.
  const own = (address) => address.startsWith(origin) || address.startsWith(`blob:${origin}/`);
  page.on("request", (request) => { if (!own(request.url())) foreign.push(request.url()); });
  // Refusals are answers the page expects; a script error is not.
  const scriptErrors = [];
  page.on("pageerror", (error) => scriptErrors.push(String(error)));
  const missing = [];
  page.on("response", (response) => { if (response.status() === 404) missing.push(response.url()); });

  // A volume of 4 KiB and a read-only bind mount, as the picker must show them.
  const picked = process.getuid() === 0 && !wine ? {} : null;
  if (picked) {
    const tiny = mkdtempSync(`${scratch}/tiny-`), ro = mkdtempSync(`${scratch}/ro-`);
    assert.equal(spawnSync("mount", ["-t", "tmpfs", "-o", "size=4k", "kvdb-page-tiny", tiny]).status, 0);
    mounted.push(tiny);
    assert.equal(spawnSync("mount", ["--bind", "-o", "ro", scratch, ro]).status, 0);
    mounted.push(ro);
    spawnSync("mount", ["-o", "remount,bind,ro", ro]);
    Object.assign(picked, { tiny, ro });
  }
  assert.match(url, /^http:\/\/[^/]+\/#code=[0-9a-f]{64}$/, "the printed link carries a one-time code");
  await page.goto(url);
  await page.locator("#connection").filter({ hasText: "Connected" }).waitFor();
  assert.equal(page.url(), `${origin}/`, "the code leaves the address bar");
  // The volume picker: the mounts, or under Wine its drive letters.
  await page.waitForFunction((root) => [...document.querySelectorAll("#volume option")].some((o) => o.value === root),
    wine ? "Z:\\" : "/");
  // Sizes in binary units, as show gives them; a tiny volume in its own unit, never "0.0 of 0.0".
  const options = await page.locator("#volume option").allTextContents();
  for (const text of options.slice(1)) assert.doesNotMatch(text, /\bGB\b|0\.0 of 0\.0/, `volume "${text}"`);
  // Under Wine each drive says so, and the note says what Z: is; elsewhere neither appears.
  const volumeNote = await page.locator("#volume-note").textContent();
  if (wine) {
    for (const text of options.slice(1)) assert.match(text, / — under Wine, /, `volume "${text}"`);
    assert.match(volumeNote, /^Under Wine \S+: .*Z: its root \//);
  } else {
    assert.equal(volumeNote, "");
    for (const text of options) assert.doesNotMatch(text, /Wine/);
  }
  if (picked) {
    const option = (point) => page.locator(`#volume option[value="${point}"]`).textContent();
    assert.match(await option(picked.tiny), /tmpfs, 4\.0 KiB free of 4\.0 KiB$/);
    assert.match(await option(picked.ro), /, read-only$/);
    assert.doesNotMatch(await option(picked.tiny), /read-only/);
  } else console.log("volume picker's tiny and read-only volumes: left out (needs root on Linux)");

  // The form's defaults and limits, its test switches and the grid's tiles are the server's.
  const catalogue = await page.evaluate(async () => (await fetch("/api/catalogue",
    { headers: { Authorization: `Bearer ${sessionStorage.getItem("kvdb_token")}` } })).json());
  assert.equal(catalogue.tests.length, 8);
  for (const key of ["size_mb", "duration_s", "passes"]) {
    const input = page.locator(`#${key}`);
    assert.equal(await input.inputValue(), String(catalogue.defaults[key]), `${key} starts at its default`);
    assert.equal(await input.getAttribute("min"), String(catalogue.limits[key].low), `${key}'s lowest`);
    assert.equal(await input.getAttribute("max"), String(catalogue.limits[key].high), `${key}'s highest`);
  }
  const switches = await page.locator("#test-boxes input").evaluateAll((boxes) =>
    boxes.map((b) => [b.getAttribute("aria-label"), b.checked]));
  assert.deepEqual(switches, catalogue.tests.map((t) => [t.label, (catalogue.defaults.test_mask & t.bit) !== 0]));
  assert.deepEqual(await page.locator("#results .tile").evaluateAll((tiles) =>
    tiles.map((t) => t.getAttribute("aria-label"))), catalogue.tests.map((t) => t.label));

  // A refusal is shown beside its field, and nothing starts.
  await page.fill("#dir", serverPath(`${scratch}/not-there`));
  await page.click("#start");
  await page.locator("#dir-refusal").filter({ hasText: "no such directory" }).waitFor();
  assert.equal(await page.locator("#step").textContent(), "No run yet.");

  // First run: the eight tests of one second each, watched live; the settings are locked.
  await page.fill("#dir", serverPath(scratch));
  await page.fill("#size_mb", "64");
  await page.fill("#duration_s", "1");
  await page.click("#all-tests");
  await page.click("#start");
  await page.locator("#step").filter({ hasText: "Running" }).waitFor();
  assert.ok(await page.locator("#dir").isDisabled(), "the directory is locked while the run goes");
  assert.ok(await page.locator("#test-3").isDisabled(), "the tests are locked while the run goes");
  assert.ok(await page.locator("#stop").isEnabled());
  const before = await progressValue(page);
  await page.waitForFunction((v) => document.getElementById("progress").value > v, before);
  await page.locator("#results .tile[data-state=running] .bar").waitFor();
  // What is measured, with the directory resolved, and the time left as the terminal tells it.
  const resolved = serverPath(realpathSync(scratch));
  assert.ok((await page.locator("#measured").textContent()).startsWith(`Measuring ${resolved} on `), "the directory measured");
  await page.locator("#time-left").filter({ hasText: /^\d+:\d\d left in this test, \d+:\d\d left in the run$/ }).waitFor();
  await page.locator("#chart polyline").first().waitFor();
  assert.match(await page.locator("#live-mbps").textContent(), /\d/, "a live MB/s figure");
  // The chart's first point is a measured figure, not the 0 before any request completed.
  const firstPoint = await page.locator("#chart polyline").first().getAttribute("points");
  const floorY = await page.locator("#chart line.axis").first().getAttribute("y1");
  assert.notEqual(firstPoint.split(" ")[0].split(",")[1], Number(floorY).toFixed(1), "a line starts at 0");

  // Reload mid-run: the run belongs to the server, so the page shows it again.
  const seen = await progressValue(page);
  await page.reload();
  await page.locator("#step").filter({ hasText: /Running|Done/ }).waitFor();
  assert.ok(await progressValue(page) >= seen, "progress survives the reload");
  await settle(page, "Done");
  assert.ok(await page.locator("#dir").isEnabled(), "the settings are free again");
  for (let i = 0; i < 8; i++)
    assert.match(await tile(i, "done").locator(".figure").textContent(), /\d.*MB\/s/, `tile ${i} filled in`);
  assert.match(await tile(5, "done").locator(".more").textContent(), /IOPS.*µs/);
  // One line per test of the pass that the server sampled (on a loaded machine a test of one
  // second may end before its first live figure), each named in the legend, under a y axis.
  const sampled = await page.evaluate(async () => {
    const state = await (await fetch("/api/state",
      { headers: { Authorization: `Bearer ${sessionStorage.getItem("kvdb_token")}` } })).json();
    return new Set(state.samples.map((s) => s.test_index)).size;
  });
  assert.ok(sampled > 0, "no test was sampled");
  assert.equal(await page.locator("#chart polyline").count(), sampled);
  assert.equal(await page.locator("#chart-legend [data-test]").count(), 8);
  // Eight lines told apart: no two share both colour and dash, no two colours are as near as
  // orange and brown; the legend draws each as its line.
  const looks = await page.evaluate(() => {
    const rgb = (text) => text.match(/\d+/g).slice(0, 3).map(Number);
    const lines = [...document.querySelectorAll("#chart polyline")].map((l) => {
      const style = getComputedStyle(l);
      return { test: l.dataset.test, colour: style.stroke, dashed: style.strokeDasharray !== "none" };
    });
    const legend = Object.fromEntries([...document.querySelectorAll("#chart-legend [data-test]")].map((e) => {
      const style = getComputedStyle(e.querySelector(".swatch"));
      return [e.dataset.test, { colour: style.borderTopColor, dashed: style.borderTopStyle === "dashed" }];
    }));
    return { lines: lines.map((l) => ({ ...l, rgb: rgb(l.colour) })), legend };
  });
  const kinds = new Set(looks.lines.map((l) => `${l.colour}/${l.dashed}`));
  assert.equal(kinds.size, looks.lines.length, `chart lines alike: ${JSON.stringify(looks.lines)}`);
  const legendKinds = new Set(Object.values(looks.legend).map((l) => `${l.colour}/${l.dashed}`));
  assert.equal(legendKinds.size, 8, `legend entries alike: ${JSON.stringify(looks.legend)}`);
  const colours = [...new Map(looks.lines.map((l) => [l.colour, l.rgb])).values()];
  for (let i = 0; i < colours.length; i++)
    for (let j = i + 1; j < colours.length; j++) {
      const d = Math.hypot(...colours[i].map((v, k) => v - colours[j][k]));
      assert.ok(d > 70, `chart colours ${colours[i]} and ${colours[j]} are ${d.toFixed(0)} apart`);
    }
  for (const l of looks.lines)
    assert.deepEqual([looks.legend[l.test].colour, looks.legend[l.test].dashed], [l.colour, l.dashed], `legend of test ${l.test}`);
  assert.ok(await page.locator("#chart text").filter({ hasText: /^\d[\d,]*$/ }).count() >= 3, "y axis values");
  // Each group on its own scale: the random tests' highest point is high in its own panel.
  const reach = await page.evaluate(() => {
    const ys = (sel) => [...document.querySelectorAll(sel)].flatMap((l) => l.getAttribute("points").split(" ").map((p) => Number(p.split(",")[1])));
    const floors = [...document.querySelectorAll("#chart line.axis")].map((l) => Number(l.getAttribute("y1")));
    return { random: Math.min(...ys('#chart polyline[data-test="4"], #chart polyline[data-test="5"], #chart polyline[data-test="6"], #chart polyline[data-test="7"]')), floors };
  });
  const randomFloor = reach.floors.filter((y, i) => i % 2 === 0)[1];
  assert.ok(randomFloor - reach.random > 0.5 * (randomFloor - 40), `random tests flat on their axis: ${JSON.stringify(reach)}`);
  await assertChartLegible("1280 px");
  // Each run's best figures in the history, with the directory resolved.
  const firstRow = page.locator("#history-table tbody tr").first();
  await firstRow.waitFor();
  assert.equal(await firstRow.locator("td.figures .fig").filter({ hasText: /\d/ }).count(), 8, "a figure per test");
  assert.ok((await firstRow.locator("td.volume").textContent()).includes(resolved), "the resolved directory");
  await assertHeadersWhole("1280 px");
  await assertInputsAligned("1280 px");
  for (const [unit, pattern] of [["gbps", /GB\/s/], ["iops", /IOPS/], ["lat_us", /µs/]]) {
    await page.check(`input[name=figure][value=${unit}]`);
    assert.match(await tile(0).locator(".unit").textContent(), pattern);
  }
  await page.check("input[name=figure][value=mbps]");
  await page.locator("#history-table tbody tr").first().waitFor();

  // A second tab from the page: a link of its own, and the same run, from the server.
  const [tab] = await Promise.all([context.waitForEvent("page"), page.click("#new-tab")]);
  tab.on("pageerror", (error) => scriptErrors.push(String(error)));
  await tab.locator("#connection").filter({ hasText: "Connected" }).waitFor();
  await tab.locator("#step").filter({ hasText: "Done" }).waitFor();
  assert.equal(tab.url(), `${origin}/`, "the new tab's code leaves its address bar");
  await tab.locator("#history-table tbody tr").first().waitFor();
  await tab.close();

  // Another user's server on another port of the same address: the owner's browser goes there
  // (a link followed) and hands it no credential, since none is a cookie.
  const received = [];
  const other = createServer((request, response) => {
    received.push(request.headers);
    response.end("<!doctype html><title>another server</title><img src=/pixel.png>");
  });
  await new Promise((resolve) => other.listen(0, "127.0.0.1", resolve));
  const visit = await context.newPage();
  await visit.goto(`http://127.0.0.1:${other.address().port}/`);
  await visit.close();
  other.close();
  assert.ok(received.length >= 1, "the other server was reached");
  for (const headers of received) {
    assert.equal(headers.cookie, undefined, "a cookie reached another server");
    assert.equal(headers.authorization, undefined, "a token reached another server");
  }
  assert.deepEqual(await context.cookies(), [], "the page keeps no cookie");

  // A browser without the link, or with the one used already: it says what to do.
  const stranger = await browser.newContext();
  const used = await stranger.newPage();
  await used.goto(url);
  await used.locator("#access").filter({ hasText: "used already" }).waitFor();
  assert.equal(used.url(), `${origin}/`, "a used code leaves the address bar too");
  const bare = await stranger.newPage();
  await bare.goto(`${origin}/`);
  await bare.locator("#access").filter({ hasText: "open the link that kvdiskbench serve printed" }).waitFor();
  assert.match(await bare.locator("#connection").textContent(), /Not connected/);
  await stranger.close();
  await assertFits("1280 px after a run");
  await page.screenshot({ path: shot("finished") });

  // A tab open before the next run starts, with settings of its own typed in: once the run goes,
  // it shows the run's settings from the server, not its own.
  const [early] = await Promise.all([context.waitForEvent("page"), page.click("#new-tab")]);
  early.on("pageerror", (error) => scriptErrors.push(String(error)));
  await early.locator("#connection").filter({ hasText: "Connected" }).waitFor();
  await early.fill("#dir", serverPath(`${scratch}/elsewhere`));
  await early.fill("#duration_s", "7");
  await early.fill("#passes", "3");
  await early.click("#no-tests");

  // Second run, with the keyboard alone: back from the directory field to Start, which comes
  // before the settings, then Stop once its first test has been measured.
  await page.focus("#dir");
  for (let i = 0; i < 40 && !(await page.evaluate(() => document.activeElement.id === "start")); i++)
    await page.keyboard.press("Shift+Tab");
  await page.keyboard.press("Enter");
  await early.locator("#step").filter({ hasText: "Running" }).waitFor();
  for (const key of ["dir", "size_mb", "duration_s", "passes"])
    assert.equal(await early.locator(`#${key}`).inputValue(), await page.locator(`#${key}`).inputValue(), `the other tab's ${key}`);
  assert.equal(await early.locator("#test-boxes input:checked").count(), 8, "the other tab's tests");
  await early.close();
  await page.locator("#step").filter({ hasText: "Running" }).waitFor();
  await page.waitForFunction(() => document.querySelector('#results .tile[data-test="0"][data-state=done]') &&
    document.getElementById("step").textContent.includes("Write"));
  await page.focus("#stop");
  await page.keyboard.press("Space");
  // The outcome in the record's own word, as the terminal and the exports say it.
  await settle(page, "Cancelled: what was measured is kept");
  assert.match(await tile(0, "done").locator(".figure").textContent(), /\d/, "what was measured stays");
  assert.equal(await tile(7, "missing").count(), 1, "a test that did not run says so");

  // Both runs in the history, newest first; compare them; open the first, with its picture.
  const rows = page.locator("#history-table tbody tr");
  await page.waitForFunction(() => document.querySelectorAll("#history-table tbody tr").length >= 2);
  assert.match(await rows.nth(0).textContent(), /Run 2.*cancelled/);
  assert.match(await rows.nth(1).textContent(), /Run 1.*done/);
  await rows.nth(0).locator("input[type=checkbox]").check();
  await rows.nth(1).locator("input[type=checkbox]").check();
  await page.click("#compare");
  await page.locator("#compare-table tbody tr").first().waitFor();
  assert.match(await page.locator("#compare-table").textContent(), /SEQ1M Q8T1 Read/);
  await rows.nth(1).getByRole("button", { name: "Open run 1" }).click();
  await page.locator("#stored-results").waitFor();
  assert.equal(await page.locator('#stored-results .tile[data-state=done]').count(), 8);
  assert.match(await page.locator("#detail p.note:not(.measured)").textContent(), /\d+ MiB test file, \d+ s per test, \d+ pass/,
    "the settings in the words of the other formats");
  assert.ok((await page.locator("#detail p.measured").textContent()).startsWith(`Measured ${resolved} on `), "a stored run's directory");
  await page.waitForFunction(() => document.querySelector("#detail img.picture")?.naturalWidth > 0);
  // One link for each format that the server renders, titled and named as its table says.
  const formats = await page.evaluate(async () => (await (await fetch("/api/formats",
    { headers: { Authorization: `Bearer ${sessionStorage.getItem("kvdb_token")}` } })).json()).formats);
  assert.deepEqual(formats.map((f) => f.name), ["json", "csv", "markdown", "svg", "html", "openmetrics"]);
  await page.locator("#detail p.exports a").nth(formats.length - 1).waitFor();
  assert.deepEqual(await page.locator("#detail p.exports a").allTextContents(), formats.map((f) => f.title));
  const [markdown] = await Promise.all([page.waitForEvent("download"),
    page.locator("#detail a", { hasText: "Markdown" }).click()]);
  assert.equal(markdown.suggestedFilename(), "kvdiskbench-run-1.md");
  const [metrics] = await Promise.all([page.waitForEvent("download"),
    page.locator("#detail a", { hasText: "OpenMetrics" }).click()]);
  assert.equal(metrics.suggestedFilename(), "kvdiskbench-run-1.prom");
  const [download] = await Promise.all([page.waitForEvent("download"),
    page.locator("#detail a", { hasText: "SVG" }).click()]);
  const svgText = await readFile(await download.path(), "utf8");
  assert.match(svgText, /<svg[\s>]/);
  assert.match(download.suggestedFilename(), /\.svg$/);
  await assertFits("1280 px with a stored run open");
  await page.screenshot({ path: screenshot, fullPage: true });
  await page.emulateMedia({ colorScheme: "dark" });
  const dark = await page.evaluate(() => getComputedStyle(document.body).backgroundColor);
  await page.screenshot({ path: shot("dark"), fullPage: true });

  // Narrow: stored runs become cards, nothing is wider than the screen; dark and light.
  await page.setViewportSize({ width: 360, height: 800 });
  await assertFits("360 px");
  await assertChartLegible("360 px");
  await assertInputsAligned("360 px");
  assert.equal(await page.locator("#history-table thead").evaluate((t) => getComputedStyle(t).display), "none");
  await page.screenshot({ path: shot("360-dark"), fullPage: true });
  await page.emulateMedia({ colorScheme: "light" });
  const light = await page.evaluate(() => getComputedStyle(document.body).backgroundColor);
  assert.notEqual(dark, light);
  await page.screenshot({ path: shot("360"), fullPage: true });
  await page.setViewportSize({ width: 1280, height: 900 });

  // A record from another host that carries warnings: each is a line with its code, under the grid.
  if (!wine) {
    const record = JSON.parse(svgText ? await readFile(await (await Promise.all([page.waitForEvent("download"),
      page.locator("#detail a", { hasText: "JSON" }).click()]))[0].path(), "utf8") : "{}");
    record.uid = "0123456789abcdef0123456789abcdef";
    record.label = "warned-host";
    record.warnings = [{ code: "volatile_write_cache", text: "The device's write cache is volatile." },
      { code: "thermal", text: "The device was <b>hot</b>." }];
    const folder = mkdtempSync(`${scratch}/import-`);
    writeFileSync(`${folder}/warned.json`, JSON.stringify(record));
    assert.equal(spawnSync(binary, ["import", folder], { stdio: "inherit" }).status, 0, "import");
    await page.reload();
    await page.locator("#connection").filter({ hasText: "Connected" }).waitFor();
    await page.locator("#history-table tbody tr", { hasText: "warned-host" }).getByRole("button", { name: /Open run/ }).click();
    await page.locator("#stored-warnings li").nth(1).waitFor();
    assert.deepEqual(await page.locator("#stored-warnings li").evaluateAll((items) => items.map((i) => [i.dataset.code, i.textContent])),
      [["volatile_write_cache", "volatile_write_cacheThe device's write cache is volatile."],
        ["thermal", "thermalThe device was <b>hot</b>."]]);
    await page.locator("#stored-warnings").screenshot({ path: shot("warnings") });
  } else console.log("warnings of an imported record: left out under Wine (the import is tested on Linux)");

  // Delete asks first: "Keep" keeps the run, the second answer deletes it.
  const kept = await rows.count();
  await rows.nth(0).getByRole("button", { name: "Delete run 2" }).click();
  await rows.nth(0).getByRole("button", { name: "Keep" }).click();
  assert.equal(await rows.count(), kept);
  await rows.nth(0).getByRole("button", { name: "Delete run 2" }).click();
  await rows.nth(0).locator(".confirm").getByRole("button", { name: "Delete run 2" }).click();
  await page.locator("#history-note").filter({ hasText: "Run 2 deleted" }).waitFor();
  assert.equal(await rows.count(), kept - 1);

  // A directory in memory is named as such, as the terminal names it.
  // Under Wine the drive letter hides what is behind it.
  if (process.getuid() === 0 && !wine) {
    const ram = `${scratch}/ram`;
    mkdirSync(ram);
    if (spawnSync("mount", ["-t", "tmpfs", "-o", "size=100m", "kvdb-page-ram", ram]).status === 0) {
      mounted.push(ram);
      await page.fill("#dir", ram);
      await page.fill("#size_mb", "64");
      // The history above may still move after the deletion, and a click then lands beside its
      // box: choose again until the boxes hold just the one test.
      const chosenTests = () => page.locator("#test-boxes input:checked").evaluateAll((boxes) => boxes.map((b) => b.id));
      for (let i = 0; i < 20 && JSON.stringify(await chosenTests()) !== '["test-2"]'; i++) {
        await page.click("#no-tests");
        await page.check("#test-2").catch(() => {});
      }
      assert.deepEqual(await chosenTests(), ["test-2"], `the page says "${await page.locator("#step").textContent()}", fields disabled: ${await page.locator("#settings-fields").evaluate((f) => f.disabled)}`);
      await page.click("#start");
      await settle(page, "Done");
      // Said once, among the warnings, and not again in a line of the page's own.
      const codes = await page.locator("#warnings li").evaluateAll((items) => items.map((i) => i.dataset.code));
      assert.ok(codes.includes("memory_fs"), `no word of memory for tmpfs: ${codes}`);
      assert.equal(await page.locator("#memory-note").isVisible(), false, "tmpfs named twice");
    }
  }

  // A server that goes away mid-run: nothing looks live any more and Stop cannot be pressed.
  const second = await startServer();
  const gone = await context.newPage();
  gone.on("pageerror", (error) => scriptErrors.push(String(error)));
  await gone.goto(second.url);
  await gone.locator("#connection").filter({ hasText: "Connected" }).waitFor();
  await gone.fill("#dir", serverPath(scratch));
  await gone.fill("#size_mb", "64");
  await gone.fill("#duration_s", "30");
  await gone.click("#no-tests");
  await gone.check("#test-0");
  await gone.click("#start");
  await gone.locator('#results .tile[data-state=running]').waitFor();
  // The bar moves with the clock within the one test, past the tenth that the preparation has.
  await gone.waitForFunction(() => document.getElementById("progress").value > 12 &&
    document.querySelector("#results .tile[data-state=running]") && !document.querySelector("#results .tile[data-state=done]"));
  await gone.locator("#time-left").filter({ hasText: /left in this test, 0:[0-2]\d left in the run$/ }).waitFor();
  const ended = new Promise((resolve) => second.child.once("exit", resolve));
  second.child.kill("SIGKILL");
  await ended;
  await gone.locator("#step").filter({ hasText: "does not answer" }).waitFor();
  assert.ok(await gone.locator("#stop").isDisabled(), "Stop with no server");
  assert.equal(await gone.locator('#results .tile[data-state=running]').count(), 0);
  assert.doesNotMatch(await gone.locator("#step").textContent(), /Running/);
  await gone.close();

  // A server whose live pages are all taken: a new tab says so instead of retrying. The streams
  // are held by sockets with the owner's token until one is refused.
  const token = await page.evaluate(() => sessionStorage.getItem("kvdb_token"));
  const { hostname, port } = new URL(origin);
  const held = [];
  const holdStream = () => new Promise((resolve, reject) => {
    const socket = connect(Number(port), hostname, () =>
      socket.write(`GET /api/events HTTP/1.1\r\nHost: ${hostname}:${port}\r\nAuthorization: Bearer ${token}\r\n\r\n`));
    socket.once("data", (data) => resolve({ socket, status: Number(String(data).split(" ")[1]) }));
    socket.once("error", reject);
  });
  for (let i = 0; i < 64; i++) {
    const stream = await holdStream();
    held.push(stream.socket);
    if (stream.status === 503) break;
  }
  const [full] = await Promise.all([context.waitForEvent("page"), page.click("#new-tab")]);
  await full.locator("#connection").filter({ hasText: "already has its 32 live pages open" }).waitFor();
  await full.close();
  for (const socket of held) socket.destroy();

  assert.deepEqual(foreign, [], "the page fetches nothing from elsewhere");
  assert.deepEqual(scriptErrors, []);
  assert.deepEqual(missing, []);
  console.log("browser test: 1 passed, 0 failed");
} catch (error) {
  failed = true;
  console.error(error);
  await page.screenshot({ path: shot("failed"), fullPage: true });
} finally {
  await browser.close();
  for (const point of mounted) spawnSync("umount", [point]);
  const exited = new Promise((resolve) => child.once("exit", (code, sig) => resolve(code ?? sig)));
  // Wine takes SIGINT as the console's Ctrl-C.
  const stop = wine ? "SIGINT" : "SIGTERM";
  child.kill(stop);
  const code = await exited;
  if (code !== 0) {
    failed = true;
    console.error(`serve ended with ${code} after ${stop}`);
  }
}
process.exit(failed ? 1 : 0);
