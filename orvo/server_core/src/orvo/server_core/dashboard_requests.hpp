#pragma once

// The local web API's dashboard requests, carried out over the session manager and the shared
// connection state. Kept in a unit of its own: the request type carries a whole session.

#include <memory>
#include <string_view>

#include "orvo/server_core/connection_context.hpp"
#include "orvo/server_io/elevation.hpp"
#include "orvo/web_server/web_server.hpp"

namespace orvo_server_core {

// Reads one request from `body` and carries it out. Results that carry data (the session, the
// audio devices, the driver list) are published as events. The answer is 200 once the request
// took effect, 400 with the reader's error when the body is no request, 400 with the reason when
// the session refused the values, 404 for an edit of a client that is not listed, 409 for an edit
// (other than adding it back) of a client whose removal waits for its connection to end, and 500
// with the reason when a change failed.
//
// A request that waits on a person or another program comes back as a slow call that carries it
// out, for the server's own threads: the firewall rules (an elevated script, run by
// `run_elevated`, whose prompt may wait minutes) and the audio devices (the audio server's answer).
// When the server stops, firewall rules at their prompt are ended and answered as cancelled.
orvo_web_server::DashboardAnswer carry_out_dashboard_request(
    const std::shared_ptr<ConnectionContext>& context, std::string_view body,
    const orvo_server_io::ElevatedRunner& run_elevated = orvo_server_io::run_elevated);

}  // namespace orvo_server_core
