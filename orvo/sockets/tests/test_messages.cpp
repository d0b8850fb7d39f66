/*
 * Expands define_section.hpp over the entries of test_messages.def inside orvo_sockets::testing,
 * giving the definitions that test_messages.hpp declares.
 */
#include "test_messages.hpp"

#include "orvo/record/define.hpp"

namespace orvo_sockets::testing {

#define ORVO_SECTION_FILE "test_messages.def"
#define ORVO_SECTION_NAME test_messages
#include "orvo/record/define_section.hpp"

}  // namespace orvo_sockets::testing
