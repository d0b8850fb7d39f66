/*
 * Builds the HTTP responses the server sends, the cross-origin preflight answer and the token
 * comparison. response sets the status, the request's version, keep-alive and the content type.
 * routed adds the cache and allow-origin headers through routed_headers, and reply_response and
 * preflight build on routed.
 */
#include "orvo/web_server/http_forms.hpp"

#include <fmt/format.h>
#include <boost/beast/core/string.hpp>

namespace orvo_web_server {

namespace {

bool equal_ignoring_case(std::string_view a, std::string_view b) {
  return boost::beast::iequals(a, b);
}

// Only spaces and tabs are trimmed, from both ends; an all-blank text comes back empty.
std::string_view trim(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

}  // namespace

bool same_token(std::string_view given, std::string_view expected) {
  // An empty expected token matches nothing, not even an empty given one. Lengths that differ
  // return at once. For equal lengths every byte pair is XORed and the results ORed together, so
  // the loop runs the full length wherever the first difference is.
  if (given.size() != expected.size() || expected.empty()) return false;
  unsigned char difference = 0;
  for (std::size_t i = 0; i < given.size(); ++i)
    difference |= static_cast<unsigned char>(given[i] ^ expected[i]);
  return difference == 0;
}

Response response(const Request& request, unsigned status, std::string body, std::string_view type) {
  Response res{static_cast<http::status>(status), request.version()};
  res.keep_alive(request.keep_alive());
  // A type given wins; without one, a non-empty body is plain text and an empty body gets no
  // Content-Type.
  if (!type.empty()) {
    res.set(http::field::content_type, type);
  } else if (!body.empty()) {
    res.set(http::field::content_type, "text/plain; charset=utf-8");
  }
  res.body() = std::move(body);
  res.prepare_payload();
  return res;
}

Response routed(const Request& request, unsigned status, std::string body, std::string_view type) {
  auto res = response(request, status, std::move(body), type);
  routed_headers(res);
  return res;
}

Response reply_response(const Request& request, Reply reply) {
  return routed(request, reply.status, std::move(reply.body), reply.content_type);
}

Response preflight(const Request& request, bool allow_untrusted_http) {
  bool allowed = false;
  if (allow_untrusted_http) {
    const auto method = request[http::field::access_control_request_method];
    const auto headers = request.find(http::field::access_control_request_headers);
    // Both a GET or POST method and a header list are required; a preflight without the list is
    // refused.
    if ((method == "GET" || method == "POST") && headers != request.end()) {
      allowed = true;
      bool names_x_orvo = false;
      std::string_view list = headers->value();
      // Each comma-separated name, trimmed and compared without case, must be X-ORVO, Content-Type
      // or the token header. For "content-type, x-orvo" both pass. For "X-ORVO," the empty name
      // after the comma fails, and so does the preflight.
      while (allowed) {
        const auto comma = list.find(',');
        const auto name = trim(list.substr(0, comma));
        if (equal_ignoring_case(name, "X-ORVO")) {
          names_x_orvo = true;
        } else if (!equal_ignoring_case(name, "Content-Type") && !equal_ignoring_case(name, TOKEN_HEADER)) {
          allowed = false;
        }
        if (comma == std::string_view::npos) break;
        list.remove_prefix(comma + 1);
      }
      allowed = allowed && names_x_orvo;
    }
  }
  // A refusal goes through response, not routed, so it carries no allow-origin header.
  if (!allowed) return response(request, 403);
  auto res = routed(request, 200);
  res.set(http::field::access_control_allow_methods, "GET, POST");
  res.set(http::field::access_control_allow_headers, fmt::format("Content-Type, X-ORVO, {}", TOKEN_HEADER));
  return res;
}

std::string_view path_of(const Request& request) {
  std::string_view target = request.target();
  // "/api/ping?x=1" gives "/api/ping"; with no '?', find gives npos and the whole target is kept.
  return target.substr(0, target.find('?'));
}

}  // namespace orvo_web_server
