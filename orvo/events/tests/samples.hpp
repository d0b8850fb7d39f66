#pragma once

#include <ostream>
#include <string>
#include <vector>

#include "orvo/events/event.hpp"

namespace orvo_events::testing {

// One event of each kind, in the kinds' declared order, with the name of its kind.
struct Sample {
  std::string kind;
  EventType event_type;
};
std::vector<Sample> one_of_each();

}  // namespace orvo_events::testing

namespace orvo_events {
// Test failures show events as their JSON.
void PrintTo(const EventType& event_type, std::ostream* out);
void PrintTo(const Event& event, std::ostream* out);
}  // namespace orvo_events
