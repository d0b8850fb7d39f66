// Must not compile: a field whose type has no form fails at its own line of the list, naming the
// field (run by CTest, which looks for the message in the compiler's output).
#ifdef ORVO_END_RECORD
// clang-format off

ORVO_RECORD(Paint)
  ORVO_FIELD(name, std::string)
  ORVO_FIELD(color, Rgb)
ORVO_END_RECORD

// clang-format on
#else

#include "orvo/record/declare.hpp"

namespace no_form {

struct Rgb {
  float r, g, b;
};

#define ORVO_SECTION_FILE "no_form_declaration.cpp"
#define ORVO_SECTION_NAME no_form
#include "orvo/record/declare_section.hpp"

}  // namespace no_form

#endif
