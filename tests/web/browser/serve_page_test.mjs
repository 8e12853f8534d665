// The serve page in Debian's chromium: a run watched live and across a reload, a second run
// started with the keyboard and stopped, both in the history, compared, one exported as SVG.
// Arguments: the kvdiskbench binary, a scratch directory, where to save the screenshot.
import { spawn } from "node:child_process";
import { readFile } from "node:fs/promises";
import { createInterface } from "node:readline";
import { chromium } from "playwright-core";
import assert from "node:assert/strict";

const [binary, scratch, screenshot] = process.argv.slice(2);

function startServer() {
  const child = spawn(binary, ["serve"], { stdio: ["ignore", "pipe", "inherit"] });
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
  await page.locator("#step").filter({ hasText: text }).waitFor();
}

const { child, url } = await startServer();
const origin = new URL(url).origin;
const browser = await chromium.launch({ executablePath: "/usr/bin/chromium", headless: true,
  args: ["--no-sandbox"] });
let failed = false;
const context = await browser.newContext({ viewport: { width: 1000, height: 900 }, acceptDownloads: true });
const page = await context.newPage();
// Every wait is for something the page must show; its deadline only ends a hang.
page.setDefaultTimeout(120000);
try {
  const foreign = [];
  page.on("request", (request) => { if (!request.url().startsWith(origin)) foreign.push(request.url()); });
  // Refusals are answers the page expects; a script error is not.
  const scriptErrors = [];
  page.on("pageerror", (error) => scriptErrors.push(String(error)));
  const missing = [];
  page.on("response", (response) => { if (response.status() === 404) missing.push(response.url()); });

  await page.goto(url);
  assert.equal(page.url(), `${origin}/`, "the token leaves the address bar");
  await page.locator("#connection").filter({ hasText: "Connected" }).waitFor();

  // A refusal is shown beside its field, and nothing starts.
  await page.fill("#dir", `${scratch}/not-there`);
  await page.click("#start");
  await page.locator("#dir-refusal").filter({ hasText: "no such directory" }).waitFor();
  assert.equal(await page.locator("#step").textContent(), "No run yet.");

  // First run: four tests of one second, watched live.
  await page.fill("#dir", scratch);
  await page.fill("#size_mb", "64");
  await page.fill("#duration_s", "1");
  await page.click("#no-tests");
  for (const i of [0, 2, 4, 6]) await page.check(`#test-${i}`);
  await page.click("#start");
  await page.locator("#step").filter({ hasText: "Running" }).waitFor();
  const before = await progressValue(page);
  await page.waitForFunction((v) => document.getElementById("progress").value > v, before);
  await page.locator("#chart polyline").waitFor();
  assert.match(await page.locator("#live-mbps").textContent(), /\d/, "a live MB/s figure");

  // Reload mid-run: the run belongs to the server, so the page shows it again.
  const seen = await progressValue(page);
  await page.reload();
  await page.locator("#step").filter({ hasText: /Running|Finished/ }).waitFor();
  assert.ok(await progressValue(page) >= seen, "progress survives the reload");
  await settle(page, "Finished");
  const firstRead = await page.locator("#results tbody tr").first().locator("td").first().textContent();
  assert.match(firstRead, /\d/, "the results table filled in");
  await page.check("input[name=figure][value=iops]");
  assert.match(await page.locator("#results thead").textContent(), /IOPS/);
  await page.check("input[name=figure][value=mbps]");
  await page.locator("#history-table tbody tr").first().waitFor();

  // Second run, with the keyboard alone: from the directory field to Start, then Stop once its
  // first test has been measured.
  await page.click("#all-tests");
  await page.focus("#dir");
  for (let i = 0; i < 40 && !(await page.evaluate(() => document.activeElement.id === "start")); i++)
    await page.keyboard.press("Tab");
  await page.keyboard.press("Enter");
  await page.locator("#step").filter({ hasText: "Running" }).waitFor();
  await page.waitForFunction(() => /\d/.test(document.querySelector("#results tbody td").textContent) &&
    document.getElementById("step").textContent.includes("Write"));
  await page.focus("#stop");
  await page.keyboard.press("Space");
  await settle(page, "Stopped");
  assert.match(await page.locator("#results tbody td").first().textContent(), /\d/,
    "what was measured stays");

  // Both runs in the history, newest first; compare them; export the first as SVG.
  const rows = page.locator("#history-table tbody tr");
  await page.waitForFunction(() => document.querySelectorAll("#history-table tbody tr").length >= 2);
  assert.match(await rows.nth(0).textContent(), /stopped/);
  assert.match(await rows.nth(1).textContent(), /finished/);
  await rows.nth(0).locator("input[type=checkbox]").check();
  await rows.nth(1).locator("input[type=checkbox]").check();
  await page.click("#compare");
  await page.locator("#compare-table tbody tr").first().waitFor();
  assert.match(await page.locator("#compare-table").textContent(), /SEQ1M Q8T1 Read/);
  await rows.nth(1).getByRole("button", { name: "Open" }).click();
  const [download] = await Promise.all([page.waitForEvent("download"),
    page.locator("#detail a", { hasText: "SVG" }).click()]);
  const svgText = await readFile(await download.path(), "utf8");
  assert.match(svgText, /<svg[\s>]/);
  assert.match(download.suggestedFilename(), /\.svg$/);

  // Narrow and dark: nothing wider than a 360 px screen, and the dark colours apply.
  await page.emulateMedia({ colorScheme: "dark" });
  const dark = await page.evaluate(() => getComputedStyle(document.body).backgroundColor);
  await page.emulateMedia({ colorScheme: "light" });
  const light = await page.evaluate(() => getComputedStyle(document.body).backgroundColor);
  assert.notEqual(dark, light);
  await page.setViewportSize({ width: 360, height: 800 });
  const width = await page.evaluate(() => document.documentElement.scrollWidth);
  assert.ok(width <= 360, `the page is ${width} px wide at 360 px`);
  await page.setViewportSize({ width: 1000, height: 900 });
  await page.click("#compare");
  await page.locator("#compare-table").waitFor();
  await page.evaluate(() => { for (const s of document.querySelectorAll(".scroll")) s.scrollLeft = 0; });
  await page.screenshot({ path: screenshot, fullPage: true });

  assert.deepEqual(foreign, [], "the page fetches nothing from elsewhere");
  assert.deepEqual(scriptErrors, []);
  assert.deepEqual(missing, []);
  console.log("browser test: 1 passed, 0 failed");
} catch (error) {
  failed = true;
  console.error(error);
  await page.screenshot({ path: screenshot.replace(/\.png$/, "-failed.png"), fullPage: true });
} finally {
  await browser.close();
  const exited = new Promise((resolve) => child.once("exit", (code, sig) => resolve(code ?? sig)));
  child.kill("SIGTERM");
  const code = await exited;
  if (code !== 0) {
    failed = true;
    console.error(`serve ended with ${code} after SIGTERM`);
  }
}
process.exit(failed ? 1 : 0);
