#include "session_preparation.hpp"

#include "orvo/common/error.hpp"
#include "orvo/common/logging.hpp"
#include "orvo/json/parse.hpp"
#include "orvo/record/record.hpp"
#include "orvo/record/value_form.hpp"
#include "orvo/session/session.hpp"

namespace kyv_mac_orvo {

namespace {

// Read back from the record's own text, so its 32-bit numbers keep the short forms the engine
// writes ("0.05", not the 64-bit widening of the same value).
orvo::json::Value default_session_tree() {
  auto tree = orvo::json::parse(orvo::record::to_compact_text(orvo_session::default_session()));
  if (!tree)
    orvo::panic("the default session does not read back: " + orvo::to_error(tree.error()).to_string());
  return std::move(*tree);
}

// The tree reads as the engine's session record (every key there, every value of its kind).
orvo::Result<void> check_session(const orvo::json::Value& session) {
  if (auto read = orvo::record::from_value<orvo_session::SessionConfig>(session); !read) {
    return std::unexpected(orvo::to_error(read.error()));
  }
  return {};
}

constexpr SessionFormat kEngineSessionFormat{.default_session = &default_session_tree,
                                             .check = &check_session};

}  // namespace

const SessionFormat* engine_session_format() {
  return &kEngineSessionFormat;
}

}  // namespace kyv_mac_orvo
