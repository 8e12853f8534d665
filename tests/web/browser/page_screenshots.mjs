// Screenshots of the page as it is read, run by hand: the fleet view as it opens, a compare of two
// stored runs and the history, at 1280 and 360 px wide, light and dark. Arguments: the kvdiskbench
// binary (its default history holds the runs), the ids of the two runs to compare, the folder that
// the PNG files go to. Needs playwright-core (npm ci here).
//   node page_screenshots.mjs build/linux/kvdiskbench 3 4 /tmp/shots
import { spawn } from "node:child_process";
import { mkdirSync } from "node:fs";
import { createInterface } from "node:readline";
import { chromium } from "playwright-core";

const [binary, a, b, folder] = process.argv.slice(2);
mkdirSync(folder, { recursive: true });
const child = spawn(binary, ["serve"], { stdio: ["ignore", "pipe", "inherit"] });
const url = await new Promise((resolve, reject) => {
  createInterface({ input: child.stdout }).once("line", (line) =>
    line.startsWith("Open ") ? resolve(line.slice(5).trim()) : reject(new Error(line)));
  child.once("exit", (code) => reject(new Error(`serve ended with ${code}`)));
});
const browser = await chromium.launch({ executablePath: "/usr/bin/chromium", headless: true, args: ["--no-sandbox"] });
try {
  const page = await browser.newPage({ viewport: { width: 1280, height: 900 } });
  page.setDefaultTimeout(60000);
  await page.goto(url);
  await page.locator("#connection").filter({ hasText: "Connected" }).waitFor();
  await page.locator("#history-table tbody tr").first().waitFor();
  // Each width and scheme, once what is shown has settled: the fleet's picture is drawn for its
  // width, so a new width waits for the new picture.
  const all = async (name, target, settled = async () => {}) => {
    for (const [width, height] of [[1280, 900], [360, 800]])
      for (const scheme of ["light", "dark"]) {
        await page.setViewportSize({ width, height });
        await page.emulateMedia({ colorScheme: scheme });
        await settled(width);
        await page.locator(target).screenshot({ path: `${folder}/${name}-${width}-${scheme}.png` });
      }
    await page.setViewportSize({ width: 1280, height: 900 });
  };
  await all("history", "#history");
  await page.locator(`#pick-${a}`).check();
  await page.locator(`#pick-${b}`).check();
  await page.click("#compare");
  await page.locator("#compare-table").waitFor();
  await all("compare", "#detail");
  await page.click("#view-fleet");
  await page.locator("#fleet-table").waitFor();
  await all("fleet", "#fleet", (width) => page.waitForFunction((most) => {
    const img = document.querySelector("#fleet-view img.picture");
    return img && img.complete && img.naturalWidth > 0 && img.naturalWidth <= most && img.naturalWidth > most / 2;
  }, width));
  console.log(`screenshots in ${folder}`);
} finally {
  await browser.close();
  child.kill("SIGTERM");
}
