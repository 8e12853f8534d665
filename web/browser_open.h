// Opens the page in the desktop's browser, for "kvdiskbench serve --open".
#ifndef KVDISKBENCH_BROWSER_OPEN_H
#define KVDISKBENCH_BROWSER_OPEN_H

#include <functional>
#include <string>

// What an opening leaves behind until the server ends: on Linux a file only this user can read,
// which sends the browser on to the address, in a directory of its own. Empty when nothing.
struct browser_handoff {
    std::string directory;
    std::string file;
};

// Starts the desktop's opener without waiting for it. The address carries a one-time code, and a
// process's command line is there for every local user to read: on Linux the opener gets the
// path of the handoff file instead. Its own output is discarded. When no browser can be opened
// (no desktop session, no opener, or the opener gave up), report is called once with the
// reason, maybe later and from another thread.
browser_handoff browser_open(const std::string& url,
                             std::function<void(const std::string&)> report);

// Removes what the opening left behind; called when the server ends.
void browser_handoff_remove(const browser_handoff& handoff);

#endif
