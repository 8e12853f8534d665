// The page's credential. A link carries a one-time code, which the page trades for the token once;
// the token stays in this tab's sessionStorage, so that a reload keeps it, and goes as a bearer
// token on every call. No cookie: browsers send cookies to every port of a host, and so to
// another user's server on the same machine.
import { el } from "./dom.js";

const KEY = "kvdb_token";
export const NO_LINK = "This page needs its link: open the link that kvdiskbench serve printed, " +
  "or press Enter where it runs for a fresh one.";

export function authorization() {
  const token = sessionStorage.getItem(KEY);
  return token ? { Authorization: `Bearer ${token}` } : {};
}

export function authFetch(path, init = {}) {
  return fetch(path, { ...init, headers: { ...(init.headers || {}), ...authorization() } });
}

// Takes the code out of the address bar and the browser's history first, then trades it. The
// reason the page has no credential, or null when it has one.
export async function signIn() {
  const match = /(?:^#|&)code=([0-9A-Fa-f]+)/.exec(location.hash);
  if (location.hash) history.replaceState(null, "", location.pathname + location.search);
  const held = sessionStorage.getItem(KEY) ? null : NO_LINK;
  if (!match) return held;
  let response;
  try {
    response = await fetch("/api/session", { method: "POST", headers: { "Content-Type": "application/json" },
      body: JSON.stringify({ code: match[1] }) });
  } catch {
    return held && "The server does not answer.";
  }
  const data = await response.json().catch(() => null);
  if (response.status === 200 && data && data.token) {
    sessionStorage.setItem(KEY, data.token);
    return null;
  }
  // A tab that holds the token already keeps working with it.
  return held && ((data && data.error) || `The link was refused (HTTP ${response.status}).`);
}

// Opens the page in a new tab with a fresh one-time code. The tab is opened first, while the
// click still allows it, and sent on once the code has come.
export async function openNewTab() {
  const tab = window.open("about:blank", "_blank");
  if (!tab) return "the browser did not open a new tab";
  let response = null;
  try {
    response = await authFetch("/api/link", { method: "POST" });
  } catch {
    response = null;
  }
  const data = response ? await response.json().catch(() => null) : null;
  if (!response || response.status !== 200 || !data || !data.code) {
    tab.close();
    return (data && data.error) || "the server does not answer";
  }
  tab.location.replace(`${location.origin}/#code=${data.code}`);
  return null;
}

// The figure of a stored run or a fleet, fetched with the token and shown from memory.
export function authorizedImage(path, attrs) {
  const image = el("img", attrs);
  authFetch(path).then((r) => (r.ok ? r.blob() : null)).then((blob) => {
    if (!blob) return;
    const url = URL.createObjectURL(blob);
    // Once drawn, the picture needs its copy no longer.
    image.addEventListener("load", () => URL.revokeObjectURL(url), { once: true });
    image.src = url;
  }).catch(() => {});
  return image;
}

// An export: fetched with the token on a click, then saved under the server's file name.
export function authorizedDownload(path, text) {
  const link = el("a", { href: path, download: "", text });
  link.addEventListener("click", async (event) => {
    event.preventDefault();
    let response;
    try {
      response = await authFetch(path);
    } catch {
      link.title = "the server does not answer";
      return;
    }
    if (!response.ok) {
      const data = await response.json().catch(() => null);
      link.title = (data && data.error) || `refused (HTTP ${response.status})`;
      return;
    }
    const named = /filename="([^"]+)"/.exec(response.headers.get("Content-Disposition") || "");
    const url = URL.createObjectURL(await response.blob());
    const save = el("a", { href: url, download: named ? named[1] : "" });
    document.body.append(save);
    save.click();
    save.remove();
    setTimeout(() => URL.revokeObjectURL(url), 60000);
  });
  return link;
}

// The formats that the server renders, asked for once; a failed answer is asked again next time.
let formats = null;

function exportFormats() {
  formats = formats || authFetch("/api/formats").then((r) => (r.ok ? r.json() : null))
    .then((data) => {
      if (!data || !Array.isArray(data.formats)) throw new Error("no formats");
      return data.formats;
    })
    .catch(() => {
      formats = null;
      return [];
    });
  return formats;
}

// "Export:" and a link for each format that wanted keeps, pathOf(name) giving its address; the
// links come once the server has named its formats.
export function exportLinks(pathOf, wanted = () => true) {
  const line = el("p", { class: "exports" }, "Export: ");
  exportFormats().then((list) =>
    line.append(...list.filter(wanted).map((f) => authorizedDownload(pathOf(f.name), f.title))));
  return line;
}
