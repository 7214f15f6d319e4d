#include "app/console_guard.h"

namespace app {

std::string console_root() { return ""; }

}  // namespace app
