// What `linelab sim --help` shows after its options: the forms of the line
// and converter sources, the wires, key scripts and faults.
#pragma once

#include <string>

namespace app {

std::string sim_help_footer();
std::string run_help_footer();

}  // namespace app
