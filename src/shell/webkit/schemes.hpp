#pragma once
// The window's two schemes: "app" serves the embedded page, "asset" the local files of the
// asset scope, with byte ranges for media.
#include <webkit2/webkit2.h>

#include "shell/asset_scope.hpp"

namespace brontal::shell {

// `scope` must outlive the web context.
void register_schemes(WebKitWebContext* context, const AssetScope& scope);

}  // namespace brontal::shell
