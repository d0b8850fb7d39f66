#pragma once

// Reading an encoded stream back with the machine's ffprobe, as a headset's decoder would see it.

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <sstream>
#include <string>

namespace kyv::encoder::testing {

// Standard output of a shell command.
inline std::string command_output(const std::string& command) {
  std::string out;
  if (std::FILE* pipe = ::popen(command.c_str(), "r")) {
    char buffer[4096];
    while (std::size_t n = std::fread(buffer, 1, sizeof buffer, pipe)) out.append(buffer, n);
    ::pclose(pipe);
  }
  return out;
}

// "codec_name=...\nprofile=...\nwidth=...\nheight=...\n" of a raw H.264 stream.
inline std::string probe_stream(const std::filesystem::path& stream) {
  return command_output(
      "ffprobe -v error -f h264 -show_entries stream=codec_name,profile,width,height -of default=nw=1 " +
      stream.string());
}

inline std::string expected_probe(std::uint32_t eye_size) {
  return "codec_name=h264\nprofile=High\nwidth=" + std::to_string(2 * eye_size) +
         "\nheight=" + std::to_string(eye_size) + "\n";
}

// "width,height,frames" as ffprobe decodes a stream, or its error text.
inline std::string probe_decoded(const std::filesystem::path& stream) {
  std::string out = command_output(
      "ffprobe -v error -count_frames -select_streams v:0 -show_entries "
      "stream=width,height,nb_read_frames -of csv=p=0 '" +
      stream.string() + "' 2>&1");
  while (!out.empty() && (out.back() == '\n' || out.back() == ',')) out.pop_back();
  return out;
}

// One letter per packet: 'K' for a key frame, '_' otherwise.
inline std::string probe_key_frames(const std::filesystem::path& stream) {
  std::istringstream packets(
      command_output("ffprobe -v error -f h264 -show_entries packet=flags -of csv=p=0 " + stream.string()));
  std::string flags;
  for (std::string line; std::getline(packets, line);) flags += line.starts_with('K') ? 'K' : '_';
  return flags;
}

}  // namespace kyv::encoder::testing
