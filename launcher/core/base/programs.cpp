/*
 * Passes the launcher's program shutdown straight to orvo's contained-process cleanup.
 */
#include "core/base/programs.hpp"

#include "orvo/common/process.hpp"

namespace kyv::launcher {

void endEveryProgram(std::chrono::milliseconds limit) {
  orvo::end_every_contained_process(limit);
}

}  // namespace kyv::launcher
