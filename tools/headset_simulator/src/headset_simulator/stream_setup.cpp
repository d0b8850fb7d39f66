/*
 * Turns the engine's stream configuration packet into a StreamSetup. The negotiated record is
 * parsed from its text first. The session JSON is then walked down session_settings/connection to
 * three members. The member helper gives each missing key an error that names its full path, and
 * read_stream_setup returns at the first failure, so a caller gets either a complete setup or a
 * single error. The transport comes from the session's protocol choice but is forced to TCP when
 * the negotiated record says wired.
 */
#include "headset_simulator/stream_setup.hpp"

#include <string>

#include "orvo/json/parse.hpp"
#include "orvo/json/value.hpp"
#include "orvo/json/writer.hpp"
#include "orvo/record/record.hpp"

namespace headset_simulator {

namespace {

// Returns a pointer into `object`, so it is valid only while the parsed session lives. A parent
// that is not an object gets the same error as an absent key, with `path` put in front, e.g.
// "session_settings/connection/stream_port".
orvo::Result<const orvo::json::Value*> member(const orvo::json::Value& object, const std::string& path,
                                              const char* key) {
  if (!object.is_object() || !object.contains(key))
    return orvo::fail("the session has no \"" + path + key + "\"");
  return &object.at(key);
}

}  // namespace

orvo::Result<StreamSetup> read_stream_setup(const orvo_packets::StreamConfigPacket& packet) {
  StreamSetup setup;
  auto negotiated = orvo::record::from_text<orvo_packets::NegotiatedStreamingConfig>(packet.negotiated);
  if (!negotiated)
    return std::unexpected(
        orvo::to_error(negotiated.error()).context("reading the negotiated configuration"));
  setup.negotiated = *negotiated;

  auto session = orvo::json::parse(packet.session);
  if (!session) return std::unexpected(orvo::to_error(session.error()).context("reading the session"));
  auto settings = member(*session, "", "session_settings");
  if (!settings) return std::unexpected(settings.error());
  auto connection = member(**settings, "session_settings/", "connection");
  if (!connection) return std::unexpected(connection.error());
  const std::string at = "session_settings/connection/";
  auto protocol = member(**connection, at, "stream_protocol");
  auto port = member(**connection, at, "stream_port");
  auto packet_size = member(**connection, at, "packet_size");
  // All three lookups run before any is checked, and the first missing one is reported, in the
  // order protocol, port, packet size.
  for (auto* found : {&protocol, &port, &packet_size})
    if (!*found) return std::unexpected(found->error());

  // The stored form of a choice: {"variant": "Udp"}.
  const orvo::json::Value& variant =
      (*protocol)->is_object() && (*protocol)->contains("variant") ? (*protocol)->at("variant") : **protocol;
  if (variant == "Tcp")
    setup.transport = orvo_sockets::Transport::Tcp;
  else if (variant == "Udp")
    setup.transport = orvo_sockets::Transport::Udp;
  else
    return orvo::fail("the session's stream protocol is neither Udp nor Tcp: " +
                      orvo::json::print(variant, orvo::json::TextWriter::Layout::Compact));
  // Wired overrides the session's choice even when it named Udp, but only after the protocol was
  // checked, so an unknown protocol still fails.
  if (setup.negotiated.wired) setup.transport = orvo_sockets::Transport::Tcp;

  // The port must be an unsigned JSON number in 1..65535; 0, -1, 70000 and the string "9944" are
  // all refused before the narrowing cast.
  if (!(*port)->is_number_unsigned() || (*port)->get<std::uint64_t>() == 0 ||
      (*port)->get<std::uint64_t>() > 65535)
    return orvo::fail("the session's stream port is not a port number: " +
                      orvo::json::print(**port, orvo::json::TextWriter::Layout::Compact));
  setup.stream_port = static_cast<std::uint16_t>((*port)->get<std::uint64_t>());
  // The engine refuses packet sizes below 15 (a shard must carry data); so does the headset.
  if (!(*packet_size)->is_number_unsigned() || (*packet_size)->get<std::uint64_t>() < 15 ||
      (*packet_size)->get<std::uint64_t>() > 65535)
    return orvo::fail("the session's packet size is out of range: " +
                      orvo::json::print(**packet_size, orvo::json::TextWriter::Layout::Compact));
  // The check above caps the value at 65535, so nothing is lost in the cast.
  setup.packet_size = static_cast<std::uint32_t>((*packet_size)->get<std::uint64_t>());
  return setup;
}

}  // namespace headset_simulator
