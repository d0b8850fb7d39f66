#pragma once

// A table of changes to one valid input: each row changes a fresh copy of the input and names what
// the code under test must then say. The rows show the fault they guard against side by side, and
// each starts from the same valid input, so that one row cannot hide another.

#include <gtest/gtest.h>

#include <functional>
#include <utility>
#include <vector>

namespace kyv::test {

template <class Input, class Outcome>
struct ChangeCase {
  const char* what;
  std::function<void(Input&)> change;
  Outcome expected;
};

// Applies each row's change to a copy of `valid` and expects `outcome_of(changed)` to equal the
// row's outcome; every failure inside (those of `outcome_of` too) names the row.
template <class Input, class Outcome, class OutcomeOf>
void check_changes(const Input& valid, const std::vector<ChangeCase<Input, Outcome>>& cases,
                   OutcomeOf&& outcome_of) {
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Input input = valid;
    c.change(input);
    EXPECT_EQ(outcome_of(std::as_const(input)), c.expected);
  }
}

}  // namespace kyv::test
