#pragma once

// The engine's side of the local web API: what each route does, over the shared connection state
// and the session manager, and the start of the server for a server core context. The server
// itself (HTTP, WebSocket, the gate) is orvo/web_server; this side never sees its transport.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string_view>

#include "orvo/common/error.hpp"
#include "orvo/server_core/connection_context.hpp"
#include "orvo/server_io/elevation.hpp"
#include "orvo/web_server/web_server.hpp"

namespace orvo_server_core {

// Records of the web API's requests go under this target.
inline constexpr std::string_view WEB_API_TARGET = "orvo_server_core::web_server";

class WebApiBackend final : public orvo_web_server::WebApiBackend {
 public:
  // `run_elevated` runs the firewall rules' script with administrator rights (tests give a
  // stand-in for the system's prompt).
  explicit WebApiBackend(std::shared_ptr<ConnectionContext> context,
                         orvo_server_io::ElevatedRunner run_elevated = orvo_server_io::run_elevated)
      : context_(std::move(context)), run_elevated_(std::move(run_elevated)) {}

  bool allow_untrusted_http() override;
  // 200 once the request took effect; 400 with the reader's error when the body is no request;
  // a change that failed answers with its failure (400 refused, 500 failed). Requests that wait on
  // a person or another program come back as slow calls (dashboard_requests.hpp).
  orvo_web_server::DashboardAnswer dashboard_request(std::string_view body) override;
  // A JSON list of button events, sent to the server core as one Buttons event. A body that does
  // not read sends nothing and answers 400 with the reader's error, which is also shown.
  orvo_web_server::Reply set_buttons(std::string_view body) override;
  std::uint64_t average_video_latency_ms() override;
  // Every event the logging backend broadcasts, as its compact JSON.
  orvo_web_server::Subscribe events() override;
  // Makes the context's mirror channel on first demand and hands the stored parameter sets to the
  // viewers already watching; the new viewer gets what is sent after its upgrade.
  orvo_web_server::Subscribe video_mirror() override;
  // Asks the encoder for a key frame, so the new viewer soon has a picture.
  void video_mirror_answered() override;

 private:
  std::shared_ptr<ConnectionContext> context_;
  orvo_server_io::ElevatedRunner run_elevated_;
};

// Serves the web API for a context on 127.0.0.1 at the settings' `web_server_port`, with a fresh
// token written to "web_api_token" (0600) beside the session file. Fails when the session has no
// folder (kept in memory only), the token cannot be made or written or the port cannot be bound;
// the error then says that the API is off and why ("The local web API is off: ...").
orvo::Result<std::unique_ptr<orvo_web_server::WebServer>> start_web_api(
    std::shared_ptr<ConnectionContext> context);
// The same with the token's folder (none: the session has none) and the port given.
orvo::Result<std::unique_ptr<orvo_web_server::WebServer>> start_web_api(
    std::shared_ptr<ConnectionContext> context, const std::optional<std::filesystem::path>& token_folder,
    std::uint16_t port);

}  // namespace orvo_server_core
