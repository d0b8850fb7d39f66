#pragma once

// Turns a value tree of a stored form (as the stored-form writers make it) into the value tree of
// the runtime form, guided by the schema node of the type: the runtime readers then read the
// result. This is how stored settings become the settings the engine works with.

#include "orvo/json/error.hpp"
#include "orvo/json/value.hpp"
#include "orvo/record/schema.hpp"

namespace orvo::record {

// By node kind: a section keeps the members that have an entry ("gui_collapsed" has none); a
// choice gives the selected name, or {name: its converted data}; an optional its converted
// content or null; a switch {"Enabled": converted content} or "Disabled"; a list or keyed list its
// converted elements; booleans, numbers and texts stay as they are. A member that the node needs
// and the tree lacks (or a tree that is no object where members are needed) fails with
// "missing field `k`" and the key path of that member.
json::Expected<json::Value> stored_to_runtime(const json::Value& stored, const SchemaNode& node);

}  // namespace orvo::record
