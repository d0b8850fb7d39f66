#pragma once

// The gate's and the routes' HTTP forms: responses with their headers, the cross-origin preflight
// and the token comparison. Inside the library only: it brings Beast.

#include <boost/beast/http.hpp>

#include <string>
#include <string_view>

#include "orvo/web_server/web_server.hpp"

namespace orvo_web_server {

namespace http = boost::beast::http;
using Request = http::request<http::string_body>;
using Response = http::response<http::string_body>;

// Compares in time that does not depend on where the texts differ.
bool same_token(std::string_view given, std::string_view expected);

// A response to the request: its HTTP version and keep-alive, a plain-text type for a body without
// one.
Response response(const Request& request, unsigned status, std::string body = {}, std::string_view type = {});

// The two headers of every routed response.
template <class Message>
void routed_headers(Message& message) {
  message.set(http::field::cache_control, "no-cache, no-store, must-revalidate");
  message.set(http::field::access_control_allow_origin, "*");
}

Response routed(const Request& request, unsigned status, std::string body = {}, std::string_view type = {});
Response reply_response(const Request& request, Reply reply);

// A cross-origin preflight passes only for GET or POST with X-ORVO among the requested headers and
// nothing but the API's own headers besides.
Response preflight(const Request& request, bool allow_untrusted_http);

// The request's path, without its query.
std::string_view path_of(const Request& request);

}  // namespace orvo_web_server
