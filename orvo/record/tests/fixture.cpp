/*
 * Defines the fixture section's types from the list its header declares.
 */
#include "fixture.hpp"

#include "orvo/record/define.hpp"

namespace fixture {

#define ORVO_SECTION_FILE "fixture.def"
#define ORVO_SECTION_NAME fixture
#include "orvo/record/define_section.hpp"

}  // namespace fixture
