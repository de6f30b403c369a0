// The fixed set of files that kinlume-view serves: the page and the
// libraries it loads, embedded in the program at build time.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace kinlume::view {

struct Asset {
    std::string path;        // URL path, "/index.html"
    std::string type;        // Content-Type
    std::string_view body;
};

// Every asset, in no particular order.
const std::vector<Asset>& Assets();

// The asset of a URL path ("/" is the page); null for any other path.
const Asset* FindAsset(std::string_view path);

// False when the program was built without three.js and uPlot (no npm ci).
bool HaveLibraries();

}  // namespace kinlume::view
