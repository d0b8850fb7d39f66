#pragma once

// Carries the stored settings of another engine version onto the current settings layout: every
// value of `incoming` that still fits the schema is kept, everything else comes from `base`.

#include "orvo/json/value.hpp"
#include "orvo/record/schema.hpp"

namespace orvo_session {

// Walks `schema` over two stored-form trees. `base` must be complete for the schema (the typed
// stored settings written as a tree); `incoming` may be anything, usually an older stored tree. By
// node kind:
// - section: its entries, each carried over; "gui_collapsed" when collapsible; nothing else;
// - choice: every data variant carried over, and "variant" when incoming names a variant the
//   schema lists, else base's;
// - optional and switch: "set" / "enabled" when incoming holds a boolean, and the content;
// - boolean, text: incoming when of that kind; number: incoming when a number, an unsigned one as
//   its truncated magnitude and a signed one truncated, both saturating at the 64-bit range;
// - array: one element per schema element; vector: incoming's elements, each onto base's element
//   at the same position or the template "element"; dictionary: incoming's entries, given as an
//   object {key: value} or as the [key, value] pairs the stored form is written in, each onto
//   base's value under the same key or the template "value".
// A value of the wrong kind counts as absent. Neither input is changed. A base that lacks a
// boolean "set", "enabled" or "gui_collapsed" or a text "key" where incoming has none is an
// internal fault (orvo::panic).
orvo::json::Value extrapolate_session_settings_from_session_settings(const orvo::json::Value& base,
                                                                     const orvo::json::Value& incoming,
                                                                     const orvo::record::SchemaNode& schema);

}  // namespace orvo_session
