/*
 * Runs the streamer on every argument after the program name.
 */
#include <span>

#include "streamer_app.hpp"

int main(int argc, char** argv) {
  return kyv::streamer::run_streamer(std::span<const char* const>(argv + 1, argc > 0 ? argc - 1 : 0));
}
