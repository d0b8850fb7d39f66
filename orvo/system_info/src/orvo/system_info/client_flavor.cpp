/*
 * Expands define_section.hpp over client_flavor.def in namespace orvo, defining what the header
 * declares.
 */
#include "orvo/system_info/client_flavor.hpp"

#include "orvo/record/define.hpp"

namespace orvo {

#define ORVO_SECTION_FILE "orvo/system_info/client_flavor.def"
#define ORVO_SECTION_NAME client_flavor
#include "orvo/record/define_section.hpp"

}  // namespace orvo
