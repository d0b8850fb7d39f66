/*
 * Declares the entries of test_messages.def in orvo_sockets::testing through declare_section.hpp;
 * test_messages.cpp expands the same file for their definitions.
 */
#pragma once

#include <cstdint>
#include <string>

#include "orvo/record/declare.hpp"

namespace orvo_sockets::testing {

#define ORVO_SECTION_FILE "test_messages.def"
#define ORVO_SECTION_NAME test_messages
#include "orvo/record/declare_section.hpp"

}  // namespace orvo_sockets::testing
