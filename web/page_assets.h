// The page's files, built into the program so that it needs nothing at run time and serves
// nothing else.
#ifndef KVDISKBENCH_PAGE_ASSETS_H
#define KVDISKBENCH_PAGE_ASSETS_H

#include <cstddef>
#include <string_view>

struct page_asset {
    const char* path;  // as requested, e.g. "/app.js"; the page itself is "/"
    const char* content_type;
    const unsigned char* data;
    size_t size;
};

// nullptr for any path that is not one of the built-in files.
const page_asset* page_asset_find(std::string_view path);

#endif
