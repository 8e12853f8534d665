// Screenshots of the page, run by hand: a run of the eight tests watched while it goes and once
// it has finished, at 1280 and 360 px wide, light and dark. Arguments: the kvdiskbench binary, a
// directory to measure, the folder that the PNG files go to. Needs playwright-core (npm ci here).
//   node screenshots.mjs build/linux/kvdiskbench /tmp/runs /tmp/shots
import { spawn } from "node:child_process";
import { mkdirSync } from "node:fs";
import { createInterface } from "node:readline";
import { chromium } from "playwright-core";

const [binary, dir, folder] = process.argv.slice(2);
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
  page.setDefaultTimeout(300000);
  await page.goto(url);
  await page.locator("#connection").filter({ hasText: "Connected" }).waitFor();
  const all = async (name) => {
    for (const [width, height] of [[1280, 900], [360, 800]])
      for (const scheme of ["light", "dark"]) {
        await page.setViewportSize({ width, height });
        await page.emulateMedia({ colorScheme: scheme });
        await page.screenshot({ path: `${folder}/${name}-${width}-${scheme}.png`, fullPage: true });
      }
    await page.setViewportSize({ width: 1280, height: 900 });
  };
  await page.fill("#dir", dir);
  await page.fill("#size_mb", "256");
  await page.fill("#duration_s", "4");
  await page.click("#all-tests");
  await page.click("#start");
  // Running, with both groups of the chart drawn: the sixth test under way.
  await page.locator('#results .tile[data-test="5"][data-state=running]').waitFor();
  await page.waitForFunction(() => document.querySelectorAll("#chart polyline").length >= 6);
  await all("running");
  await page.locator("#step").filter({ hasText: "Done" }).waitFor();
  await page.locator("#history-table tbody tr").first().waitFor();
  await all("finished");
  await page.locator("#history-table tbody tr").first().getByRole("button", { name: /Open run/ }).click();
  await page.waitForFunction(() => document.querySelector("#detail img.picture")?.naturalWidth > 0);
  await all("stored");
  console.log(`screenshots in ${folder}`);
} finally {
  await browser.close();
  child.kill("SIGTERM");
}
