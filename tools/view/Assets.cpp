/*
 * Finds embedded assets by an exact match of the whole path, scanning the list from its start.
 */
#include "tools/view/Assets.h"

namespace kinlume::view {

const Asset* FindAsset(std::string_view path) {
    if (path == "/") path = "/index.html";
    for (const Asset& asset : Assets())
        if (asset.path == path) return &asset;
    return nullptr;
}

bool HaveLibraries() { return KINLUME_VIEW_HAVE_LIBRARIES != 0; }

}  // namespace kinlume::view
