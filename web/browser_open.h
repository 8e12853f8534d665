// Opens a URL in the desktop's browser, for "kvdiskbench serve --open".
#ifndef KVDISKBENCH_BROWSER_OPEN_H
#define KVDISKBENCH_BROWSER_OPEN_H

#include <functional>
#include <string>

// Starts the desktop's opener without waiting for it; its own output is discarded, since it
// repeats the URL with its token. When no browser can be opened (no desktop session, no opener,
// or the opener gave up), report is called once with the reason, maybe later and from another
// thread.
void browser_open(const std::string& url, std::function<void(const std::string&)> report);

#endif
