// The page with a round of 120 imported hosts in Debian's chromium: the history comes 50 runs at a
// time with each run's host, and the fleet view, filled as it opens, shows the round, every host,
// the median and the slow host flagged in words, with its picture; at 360 px nothing sticks out,
// no figure is cut off and the picture is drawn for its width; in the dark the picture is dark.
// Argument: the kvdiskbench binary.
import { spawn } from "node:child_process";
import { createInterface } from "node:readline";
import { chromium } from "playwright-core";
import assert from "node:assert/strict";

const [binary] = process.argv.slice(2);
const child = spawn(binary, ["serve"], { stdio: ["ignore", "pipe", "inherit"] });
const url = await new Promise((resolve, reject) => {
  createInterface({ input: child.stdout }).once("line", (line) =>
    line.startsWith("Open ") ? resolve(line.slice(5).trim()) : reject(new Error(line)));
  child.once("exit", (code) => reject(new Error(`serve ended with ${code}`)));
});
const origin = new URL(url).origin;
const browser = await chromium.launch({ executablePath: "/usr/bin/chromium", headless: true, args: ["--no-sandbox"] });
let failed = false;
try {
  const page = await browser.newPage({ viewport: { width: 1280, height: 900 } });
  const foreign = [];
  const errors = [];
  const historyRequests = [];
  page.on("request", (r) => {
    // The picture is fetched with the token and shown from memory, as a blob: of this origin.
    if (!r.url().startsWith(origin) && !r.url().startsWith(`blob:${origin}/`)) foreign.push(r.url());
    if (new URL(r.url()).pathname === "/api/history") historyRequests.push(r.url());
  });
  page.on("pageerror", (e) => errors.push(String(e)));
  await page.goto(url);

  await page.locator("#history-range").filter({ hasText: "Runs 1 to 50 of 120" }).waitFor();
  assert.equal(await page.locator("#history-table tbody tr").count(), 50);
  assert.match(await page.locator("#history-table tbody tr").first().textContent(), /node-119: /);
  assert.ok(await page.locator("#history-newer").isDisabled());
  await page.click("#history-older");
  await page.locator("#history-range").filter({ hasText: "Runs 51 to 100 of 120" }).waitFor();
  await page.click("#history-older");
  await page.locator("#history-range").filter({ hasText: "Runs 101 to 120 of 120" }).waitFor();
  assert.ok(await page.locator("#history-older").isDisabled());
  assert.equal(await page.locator("#history-table tbody tr").count(), 20);
  for (const u of historyRequests) assert.match(u, /limit=50/, "every history request asks for one page");

  // The fleet has a view of its own, full width; the machine's view is out of the way meanwhile.
  // Opened, it shows the latest round at once: nothing to press first.
  await page.click("#view-fleet");
  assert.ok(await page.locator("#machine").isHidden());
  await page.locator("#fleet-table").waitFor();
  assert.equal(await page.locator("#fleet-table tbody tr").count(), 121, "120 hosts and the median");
  assert.match(await page.locator("#fleet-note").textContent(), /^Round 20261201T000000Z, started 2026-12-01 00:00 UTC\. /);
  assert.deepEqual(await page.locator("#fleet-missing li").allTextContents(),
    ["node-120: unreachable: Failed to connect to the host via ssh"]);
  const flagged = await page.locator("#fleet-table td.off").evaluateAll((cells) =>
    cells.map((c) => c.closest("tr").querySelector("th").textContent));
  assert.deepEqual(flagged, ["node-007"]);
  // The flag in words a person acts on, not in statistics: as far off as its cell says (about a
  // tenth, as the figures were rounded).
  const diff = Number((await page.locator("#fleet-table td.off").textContent()).match(/ -(\d+\.\d)%/)[1]);
  const flags = await page.locator("#fleet-flags li").allTextContents();
  assert.equal(flags.length, 1, `flags: ${flags}`);
  const said = flags[0].match(/^node-007 is (\d+)% slower than the fleet's median in RND4K Q1T1 Read: look at it\.$/);
  assert.ok(said && Math.abs(Number(said[1]) - diff) <= 0.55, `the flag "${flags[0]}" beside a cell ${diff}% below`);
  assert.doesNotMatch(await page.locator("#fleet-note").textContent(), /deviation|spreads|log MB\/s/);
  const pictureDrawn = (most) => page.waitForFunction((most) => {
    const img = document.querySelector("#fleet-view img.picture");
    return img && img.complete && img.naturalWidth > 0 && img.naturalWidth <= most;
  }, most);
  await pictureDrawn(4000);
  await page.fill("#fleet-name", "node-00*");
  await page.press("#fleet-name", "Enter");
  await page.waitForFunction(() => document.querySelectorAll("#fleet-table tbody tr").length === 11);
  // The export links are the server's formats, and each is saved under its extension.
  const links = page.locator("#fleet-view p.exports a");
  await links.nth(4).waitFor();
  assert.deepEqual(await links.allTextContents(), ["JSON", "CSV", "Markdown", "SVG", "HTML"]);
  const [csv] = await Promise.all([page.waitForEvent("download"), links.filter({ hasText: "CSV" }).click()]);
  assert.equal(csv.suggestedFilename(), "kvdiskbench-fleet.csv");

  // No cell of the table breaks a word: a host's name or a heading stays on one line.
  const broken = await page.locator("#fleet-table th, #fleet-table td").evaluateAll((cells) => cells
    .filter((c) => { const r = document.createRange(); r.selectNodeContents(c); return r.getClientRects().length > 1; })
    .map((c) => c.textContent));
  assert.deepEqual(broken, [], "fleet cells that wrap");
  const fleetWidth = await page.locator("#fleet").evaluate((s) => s.getBoundingClientRect().width);
  assert.ok(fleetWidth > 1000, `the fleet's view is ${fleetWidth} px wide`);
  await page.setViewportSize({ width: 360, height: 800 });
  const over = await page.evaluate(() => {
    const out = [];
    for (const id of ["fleet"]) {
      const box = document.getElementById(id).getBoundingClientRect();
      for (const node of document.getElementById(id).querySelectorAll("button, input, img")) {
        const r = node.getBoundingClientRect();
        if (r.width && (r.left < box.left - 0.5 || r.right > box.right + 0.5)) out.push(`${id}: ${node.tagName}#${node.id}`);
      }
    }
    if (document.documentElement.scrollWidth > window.innerWidth) out.push(`page ${document.documentElement.scrollWidth} px wide`);
    return out;
  });
  assert.deepEqual(over, [], "at 360 px");
  // Every figure in full within the view, none behind a scroll bar or past its cell.
  const cut = await page.evaluate(() => {
    const view = document.getElementById("fleet-view");
    const box = view.getBoundingClientRect();
    const out = view.scrollWidth > view.clientWidth ? [`the view scrolls: ${view.scrollWidth} px in ${view.clientWidth}`] : [];
    for (const cell of view.querySelectorAll("#fleet-table th, #fleet-table td")) {
      const r = document.createRange();
      r.selectNodeContents(cell);
      const text = r.getBoundingClientRect(), own = cell.getBoundingClientRect();
      if (text.width && (text.left < box.left - 0.5 || text.right > box.right + 0.5 || text.right > own.right + 0.5))
        out.push(cell.textContent);
    }
    return out;
  });
  assert.deepEqual(cut, [], "fleet figures cut off at 360 px");
  // The picture is drawn again for the narrow view, at the size it is shown: its text stays legible.
  await pictureDrawn(400);
  const scale = await page.locator("#fleet-view img.picture").evaluate((img) => img.clientWidth / img.naturalWidth);
  assert.ok(scale > 0.9, `the picture is shown at ${scale} of its size`);
  // Its background follows the scheme, as the screen shows it.
  const corner = await browser.newPage();
  const brightness = async () => {
    const png = await page.locator("#fleet-view img.picture").screenshot();
    return corner.evaluate(async (b64) => {
      const img = new Image();
      img.src = `data:image/png;base64,${b64}`;
      await img.decode();
      const canvas = document.createElement("canvas");
      [canvas.width, canvas.height] = [img.width, img.height];
      const g = canvas.getContext("2d");
      g.drawImage(img, 0, 0);
      const [r, gr, b] = g.getImageData(6, 6, 1, 1).data;
      return (r + gr + b) / 3;
    }, png.toString("base64"));
  };
  const light = await brightness();
  await page.emulateMedia({ colorScheme: "dark" });
  const dark = await brightness();
  await page.emulateMedia({ colorScheme: "light" });
  assert.ok(light > 200 && dark < 60, `the picture's background: ${light} light, ${dark} dark`);
  assert.deepEqual(foreign, []);
  assert.deepEqual(errors, []);
  console.log("fleet page: ok");
} catch (e) {
  failed = true;
  console.error(e);
} finally {
  await browser.close();
  child.kill("SIGTERM");
}
process.exit(failed ? 1 : 0);
