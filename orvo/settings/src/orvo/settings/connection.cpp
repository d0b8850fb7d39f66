#include "orvo/settings/connection.hpp"

#include "orvo/common/version.hpp"
#include "orvo/record/define.hpp"

namespace orvo_session::settings {

#define ORVO_SECTION_FILE "orvo/settings/connection.def"
#define ORVO_SECTION_NAME connection
#include "orvo/record/define_section.hpp"

ConnectionConfigDefault connection_config_default() {
  // One buffer size, copied into all four.
  const SocketBufferSizeDefault buffer_size{.Custom = 100000,
                                            .variant = SocketBufferSizeDefaultVariant::Maximum};
  return {
      .stream_protocol = {SocketProtocolDefaultVariant::Udp},
      .client_discovery = {.enabled = true, .content = {.auto_trust_clients = true}},
      .wired_client_type = {.Custom = "orvo.client",
                            .variant = orvo::is_stable() ? orvo::ClientFlavorDefaultVariant::Store
                                                         : orvo::ClientFlavorDefaultVariant::Github},
      .wired_client_autolaunch = true,
      .enable_on_connect_script = false,
      .enable_on_disconnect_script = false,
      .allow_untrusted_http = false,
      .avoid_video_glitching = false,
      .packet_size = 1400,
      .stream_port = 9944,
      .web_server_port = 8082,
      .osc_local_port = 9942,
      .server_send_buffer_bytes = buffer_size,
      .server_recv_buffer_bytes = buffer_size,
      .client_send_buffer_bytes = buffer_size,
      .client_recv_buffer_bytes = buffer_size,
      .max_queued_server_video_frames = 1024,
      .statistics_history_size = 256,
      .minimum_idr_interval_ms = 100,
      .dscp = {.set = false,
               .content = {.ClassSelector = 7,
                           .AssuredForwarding = {.class_ = 4,
                                                 .drop_probability = {DropProbabilityDefaultVariant::Low}},
                           .variant = DscpTosDefaultVariant::ExpeditedForwarding}},
  };
}

}  // namespace orvo_session::settings
