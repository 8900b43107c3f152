#include "platform/interface_script.h"

#include "interface_script_js.h"

namespace weft {

const std::string& interface_script() {
  static const std::string script(kInterfaceScript);
  return script;
}

}  // namespace weft
