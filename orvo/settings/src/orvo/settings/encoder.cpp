/*
 * Defines the encoder section from encoder.def, under the same file and name that its header
 * declares with.
 */
#include "orvo/settings/encoder.hpp"

#include "orvo/record/define.hpp"

namespace orvo_session::settings {

#define ORVO_SECTION_FILE "orvo/settings/encoder.def"
#define ORVO_SECTION_NAME encoder
#include "orvo/record/define_section.hpp"

}  // namespace orvo_session::settings
