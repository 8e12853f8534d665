// Opens a URL in the desktop's browser, for "kvdiskbench serve --open".
#ifndef KVDISKBENCH_BROWSER_OPEN_H
#define KVDISKBENCH_BROWSER_OPEN_H

#include <string>

// Starts the browser and returns without waiting for it; false when no opener could be started.
bool browser_open(const std::string& url);

#endif
