// The page-side interface library that the webview layer injects into
// every page: window.__WEFT__ with core.invoke, event.listen and the
// window module, the page's fetch, and the drag-region support.
#pragma once

#include <string>
#include <string_view>

namespace weft {

// The script, holding this run's body key.
const std::string& interface_script();

// The header by which a call shows the body key. The key is made once per
// run and known only to the script above, which sends it only with bodies
// of text or bytes: WebKit ends the process when it is asked for a body made
// of a Blob or a File, and nothing but the key tells the bodies apart.
inline constexpr const char* kBodyKeyHeader = "Weft-Body-Key";

// Whether `value` is this run's body key.
bool is_body_key(std::string_view value);

}  // namespace weft
