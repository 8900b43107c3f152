// The page-side interface library that the webview layer injects into
// every page: window.__WEFT__ with core.invoke, event.listen and the
// window module, and the drag-region support.
#pragma once

#include <string>

namespace weft {

const std::string& interface_script();

}  // namespace weft
