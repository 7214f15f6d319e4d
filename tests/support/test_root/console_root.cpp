// The launcher as the kernel-console tests run it: the guard looks under
// the folder LINELAB_TEST_ROOT names, a / of the test's own. Never built
// into linelab itself.
#include <cstdlib>

#include "app/console_guard.h"

namespace app {

std::string console_root() {
    const char* root = std::getenv("LINELAB_TEST_ROOT");
    return root ? root : "";
}

}  // namespace app
