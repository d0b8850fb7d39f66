/*
 * Encodes one OSC message with liblo. The arguments are added to a temporary lo_message, which the
 * unique_ptr frees on return. It is then serialised with the address into a buffer sized by
 * lo_message_length and trimmed to the size reported back.
 */
#include "orvo/tracking/osc.hpp"

#include <lo/lo_lowlevel.h>

#include <memory>

namespace orvo_tracking {

std::vector<std::uint8_t> encode_osc(const OscMessage& message) {
  const std::unique_ptr<std::remove_pointer_t<lo_message>, void (*)(lo_message)> m(lo_message_new(),
                                                                                   &lo_message_free);
  for (const auto& argument : message.arguments) {
    if (const float* value = std::get_if<float>(&argument))
      lo_message_add_float(m.get(), *value);
    else
      lo_message_add_string(m.get(), std::get<std::string>(argument).c_str());
  }
  std::vector<std::uint8_t> bytes(lo_message_length(m.get(), message.address.c_str()));
  std::size_t size = bytes.size();
  lo_message_serialise(m.get(), message.address.c_str(), bytes.data(), &size);
  bytes.resize(size);
  return bytes;
}

}  // namespace orvo_tracking
