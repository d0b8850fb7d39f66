/*
 * Tests ButtonMappingManager, which turns each incoming ButtonEntry (a path id with a binary or
 * scalar value) into a list of output entries by following a table of binding targets built with
 * passthrough, hysteresis_threshold, remap and binary_to_scalar, optionally gated by binary
 * conditions. The manager keeps state between map_button calls (last binary values, hysteresis
 * state, held conditions, which unmapped paths were already logged), so the order of calls inside
 * each test is part of what it checks. Later tests build tables from settings paths (new_manual),
 * from source and destination button sets (new_automatic, automatic_bindings,
 * map_button_pair_automatic) and from the controller settings (headset_button_mapping), comparing
 * the resulting tables with hand-written expectations.
 */
#include "orvo/tracking/button_mapping.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "log_capture.hpp"
#include "orvo/common/inputs.hpp"
#include "printers.hpp"

namespace {

using namespace orvo_tracking;
using namespace orvo;  // input ids
using orvo::testing::LogCapture;
using orvo_packets::ButtonEntry;
using orvo_packets::ButtonValue;
namespace ss = orvo_session::settings;
using Mode = ss::ControllersEmulationMode;

// Builds an entry carrying a binary value; scalar below does the same for a float, so expected
// outputs compare directly with what map_button returns.
ButtonEntry binary(std::uint64_t id, bool value) {
  return {.path_id = id, .value = {ButtonValue::Binary{value}}};
}
ButtonEntry scalar(std::uint64_t id, float value) {
  return {.path_id = id, .value = {ButtonValue::Scalar{value}}};
}

// Ids for hand-written tables; a test may use the same id as a key in one entry and a target in
// another.
constexpr std::uint64_t kSource = 1001;
constexpr std::uint64_t kOut = 2001;
constexpr std::uint64_t kOther = 2002;
constexpr std::uint64_t kCondition = 1002;

class ButtonMappingTest : public ::testing::Test {
 protected:
  // Discards messages logged before the test, so logged() sees only the records this test
  // produces.
  void SetUp() override { LogCapture::get().take(); }
  static std::vector<std::string> logged() { return LogCapture::get().take_messages(); }
};

TEST_F(ButtonMappingTest, BinaryValuesPassOnlyWhenTheyChangeScalarsEveryTime) {
  // Both sources feed the same output, which shows that the suppression of repeated binary values
  // and the forwarding of scalars are each checked per source entry.
  ButtonMappingManager manager({{kSource, {passthrough(kOut)}}, {kOther, {passthrough(kOut)}}});

  // The first release is no change: nothing, not even a log record.
  EXPECT_TRUE(manager.map_button(binary(kSource, false)).empty());
  // A press changes the stored state and passes through; the identical press after it is dropped,
  // and the release passes again.
  EXPECT_EQ(manager.map_button(binary(kSource, true)), (std::vector{binary(kOut, true)}));
  EXPECT_TRUE(manager.map_button(binary(kSource, true)).empty());
  EXPECT_EQ(manager.map_button(binary(kSource, false)), (std::vector{binary(kOut, false)}));

  // Unlike binaries, a scalar is forwarded every time, even when it equals the previous value.
  EXPECT_EQ(manager.map_button(scalar(kOther, 0.25f)), (std::vector{scalar(kOut, 0.25f)}));
  EXPECT_EQ(manager.map_button(scalar(kOther, 0.25f)), (std::vector{scalar(kOut, 0.25f)}));
  EXPECT_TRUE(logged().empty());
}

// An input of the table without a mapping is said once by its path, however often it comes (a
// headset sends its scalars with every message) and whatever its kind.
TEST_F(ButtonMappingTest, UnmappedButtonsAreLoggedByPathOnceAndEmptyListsSilently) {
  // A key with an empty target list counts as mapped: both kinds of value are absorbed without
  // output and without a log record.
  ButtonMappingManager manager(ButtonBindings{{kSource, {}}});

  EXPECT_TRUE(manager.map_button(binary(kSource, true)).empty());
  EXPECT_TRUE(manager.map_button(scalar(kSource, 0.5f)).empty());
  EXPECT_TRUE(logged().empty());

  // Three entries on the same unmapped path, with different values, yield a single log line.
  EXPECT_TRUE(manager.map_button(binary(LEFT_X_CLICK_ID, true)).empty());
  EXPECT_TRUE(manager.map_button(binary(LEFT_X_CLICK_ID, true)).empty());
  EXPECT_TRUE(manager.map_button(binary(LEFT_X_CLICK_ID, false)).empty());
  for (int message = 0; message < 1000; ++message)
    EXPECT_TRUE(manager.map_button(scalar(LEFT_TRIGGER_VALUE_ID, 0.001f * message)).empty());
  // An id with no known path is still logged, under the name "Unknown".
  EXPECT_TRUE(manager.map_button(scalar(77, 0.5f)).empty());
  EXPECT_EQ(logged(), (std::vector<std::string>{"Received button not mapped: /user/hand/left/input/x/click",
                                                "Received button not mapped: /user/hand/left/input/trigger/value",
                                                "Received button not mapped: Unknown"}));
}

TEST_F(ButtonMappingTest, HysteresisSwitchesOnlyBeyondTheBandAndOnlyOnChange) {
  // A threshold of 0.5 with a band of 0.1 switches on above 0.6 and off below 0.4. Trace: 0.55 is
  // inside the band and the start state is off, so nothing; 0.65 switches on; 0.5, NaN and 0.45
  // leave it on; 0.35 switches off; 0.2 is already off; 0.6 at the edge stays off and 0.61
  // switches on. NaN changes nothing and leaves the state as it was.
  ButtonMappingManager manager({{kSource, {hysteresis_threshold(kOut, 0.5f, 0.1f)}}});
  const float nan = std::numeric_limits<float>::quiet_NaN();
  struct Step {
    float input;
    std::optional<bool> output;
  };
  const Step steps[] = {{0.55f, {}},    {0.65f, true}, {0.5f, {}}, {nan, {}},    {0.45f, {}},
                        {0.35f, false}, {0.2f, {}},    {0.6f, {}}, {0.61f, true}};
  for (const Step& step : steps) {
    const auto out = manager.map_button(scalar(kSource, step.input));
    if (step.output)
      EXPECT_EQ(out, (std::vector{binary(kOut, *step.output)})) << step.input;
    else
      EXPECT_TRUE(out.empty()) << step.input;
  }
}

// Remap gives (input - min) / (max - min), clamped to 0..1: for 0.25..1.0, the input 0.625 gives
// 0.375 / 0.75 = 0.5 and 0.1 clamps to 0. For the reversed 1.0..0.0, 0.25 gives (0.25 - 1) / (0 -
// 1) = 0.75.
TEST_F(ButtonMappingTest, RemapScalesAndClamps) {
  struct Case {
    float min, max, input, output;
  };
  const Case cases[] = {
      {0.25f, 1.0f, 0.1f, 0.0f},
      {0.25f, 1.0f, 0.625f, 0.5f},
      {0.25f, 1.0f, 1.0f, 1.0f},
      {0.25f, 1.0f, 2.0f, 1.0f},
      {1.0f, 0.0f, 0.25f, 0.75f},  // reversed bounds invert
      // Equal bounds: a step at the bound rather than a division by zero.
      {0.5f, 0.5f, 0.49f, 0.0f},
      {0.5f, 0.5f, 0.5f, 1.0f},
      {0.5f, 0.5f, 0.9f, 1.0f},
  };
  for (const Case& c : cases) {
    // A fresh manager per case, so no state carries from one case to the next.
    ButtonMappingManager manager({{kSource, {remap(kOut, c.min, c.max)}}});
    EXPECT_EQ(manager.map_button(scalar(kSource, c.input)), (std::vector{scalar(kOut, c.output)}))
        << c.min << ".." << c.max << " at " << c.input;
  }
}

TEST_F(ButtonMappingTest, BinaryToScalarAndAValueOfTheWrongKindSkipsOnlyThatTarget) {
  // Outputs appear in the order of the target list. binary_to_scalar(0, 1) sends 1.0 for a press
  // and 0.0 for a release.
  ButtonMappingManager manager(
      {{kSource, {binary_to_scalar(kOut, 0.0f, 1.0f), passthrough(kOther)}},
       {kCondition, {remap(kOut, 0.0f, 1.0f), hysteresis_threshold(kOther, 0.5f, 0.1f)}}});

  EXPECT_EQ(manager.map_button(binary(kSource, true)),
            (std::vector{scalar(kOut, 1.0f), binary(kOther, true)}));
  EXPECT_EQ(manager.map_button(binary(kSource, false)),
            (std::vector{scalar(kOut, 0.0f), binary(kOther, false)}));
  EXPECT_TRUE(logged().empty());

  // A scalar into kSource fails only the binary_to_scalar target, which logs once; the passthrough
  // target still forwards 0.7.
  EXPECT_EQ(manager.map_button(scalar(kSource, 0.7f)), (std::vector{scalar(kOther, 0.7f)}));
  EXPECT_EQ(logged(), (std::vector<std::string>{"Failed to map button!"}));
  // Both kCondition targets expect a scalar, so this one binary entry gives no output and two
  // failure records.
  EXPECT_TRUE(manager.map_button(binary(kCondition, true)).empty());
  EXPECT_EQ(logged(), (std::vector<std::string>{"Failed to map button!", "Failed to map button!"}));
}

TEST_F(ButtonMappingTest, ConditionsHoldBackOutputsWhileTheHysteresisStateStillMoves) {
  // The gated target switches only while kCondition is held; the second target also needs 9999,
  // which never arrives, so kOther never appears in any output here. kCondition has an empty
  // target list so that it counts as mapped.
  BindingTarget gated = hysteresis_threshold(kOut, 0.5f, 0.1f);
  gated.binary_conditions = {kCondition};
  BindingTarget never = passthrough(kOther);
  never.binary_conditions = {kCondition, 9999};  // a button never received
  ButtonMappingManager manager({{kSource, {gated, never}}, {kCondition, {}}});

  // Crosses the band while the condition is not held: no output, but the state is now on.
  EXPECT_TRUE(manager.map_button(scalar(kSource, 0.9f)).empty());
  manager.map_button(binary(kCondition, true));
  EXPECT_TRUE(manager.map_button(scalar(kSource, 0.95f)).empty());  // already on: no change
  // With the condition held, falling below the band switches the state off and the change is
  // emitted.
  EXPECT_EQ(manager.map_button(scalar(kSource, 0.1f)), (std::vector{binary(kOut, false)}));
  manager.map_button(binary(kCondition, false));
  // The condition is released again: the state switches back on, but the output stays held back.
  EXPECT_TRUE(manager.map_button(scalar(kSource, 0.9f)).empty());
}

// The third source repeats the x/click path; its list replaces the earlier one instead of being
// appended, and the order of its targets is kept.
TEST_F(ButtonMappingTest, ManualMappingsHashPathsAndTheLaterSourceWins) {
  ss::ButtonBindingTarget first{.destination = "/user/hand/left/input/a/click",
                                .mapping_type = {ss::ButtonMappingType::Passthrough{}},
                                .binary_conditions = {}};
  ss::ButtonBindingTarget second{
      .destination = "/user/hand/left/input/trigger/value",
      .mapping_type = {ss::ButtonMappingType::BinaryToScalar{ss::BinaryToScalarStates{0.0f, 0.5f}}},
      .binary_conditions = {"/user/hand/left/input/squeeze/click", "/no/such/input"}};
  const auto manager = ButtonMappingManager::new_manual({{"/user/hand/left/input/x/click", {first}},
                                                         {"/user/hand/left/input/y/click", {first}},
                                                         {"/user/hand/left/input/x/click", {second, first}}});

  // BinaryToScalarStates{0.0, 0.5} becomes binary_to_scalar with the same bounds. A condition path
  // with no known input is not dropped; it is kept as hash_string of that path.
  BindingTarget expected_second = binary_to_scalar(LEFT_TRIGGER_VALUE_ID, 0.0f, 0.5f);
  expected_second.binary_conditions = {LEFT_SQUEEZE_CLICK_ID, hash_string("/no/such/input")};
  EXPECT_EQ(manager.mappings(),
            (ButtonBindings{{LEFT_X_CLICK_ID, {expected_second, passthrough(LEFT_A_CLICK_ID)}},
                            {LEFT_Y_CLICK_ID, {passthrough(LEFT_A_CLICK_ID)}}}));
}

// ---- Automatic bindings ----------------------------------------------------------------------

ss::AutomaticButtonMappingConfig automatic_config() {
  // These thresholds reappear literally in the expected targets below: a click is
  // hysteresis_threshold(0.5, 0.1), a touch hysteresis_threshold(0.1, 0.05), and the force split
  // remaps 0.8..1.0 onto the force and the range below it onto the value.
  ss::AutomaticButtonMappingConfig config{};
  config.click_threshold = {0.5f, 0.1f};
  config.touch_threshold = {0.1f, 0.05f};
  config.force_threshold = 0.8f;
  return config;
}

const ButtonSet& quest_buttons() {
  // The Quest controller's button set serves as the source (headset) side in the automatic tests.
  return CONTROLLER_PROFILE_INFO->at(QUEST_CONTROLLER_PROFILE_ID).button_set;
}

using Targets = std::optional<std::vector<BindingTarget>>;  // none: not mapped
// self and to build the same single passthrough; the two names only make the table show whether a
// button keeps its id or is moved onto another.
std::vector<BindingTarget> self(std::uint64_t id) {
  return {passthrough(id)};
}
std::vector<BindingTarget> to(std::uint64_t id) {
  return {passthrough(id)};
}

// In the table, a Targets of {} is nullopt and means the source must have no binding at all, while
// nothing is an empty list and means the source is bound to no targets. For example, the Vive wand
// leaves the Y buttons unbound but binds the trigger touches to nothing.
TEST(AutomaticBindings, TouchControllerOntoEachEmulatedController) {
  const auto config = automatic_config();
  const auto click = [&](std::uint64_t id) { return hysteresis_threshold(id, 0.5f, 0.1f); };
  const std::vector<BindingTarget> nothing;

  struct Row {
    std::uint64_t source;
    Targets quest, pico4, index, vive;
  };
  const Row rows[] = {
      {LEFT_MENU_CLICK_ID, self(LEFT_MENU_CLICK_ID), self(LEFT_MENU_CLICK_ID), to(LEFT_SYSTEM_CLICK_ID),
       self(LEFT_MENU_CLICK_ID)},
      {LEFT_X_CLICK_ID, self(LEFT_X_CLICK_ID), self(LEFT_X_CLICK_ID), to(LEFT_A_CLICK_ID),
       to(LEFT_TRACKPAD_CLICK_ID)},
      {LEFT_X_TOUCH_ID, self(LEFT_X_TOUCH_ID), self(LEFT_X_TOUCH_ID), to(LEFT_A_TOUCH_ID),
       to(LEFT_TRACKPAD_TOUCH_ID)},
      {LEFT_Y_CLICK_ID, self(LEFT_Y_CLICK_ID), self(LEFT_Y_CLICK_ID), to(LEFT_B_CLICK_ID), {}},
      {LEFT_Y_TOUCH_ID, self(LEFT_Y_TOUCH_ID), self(LEFT_Y_TOUCH_ID), to(LEFT_B_TOUCH_ID), {}},
      {RIGHT_A_CLICK_ID, self(RIGHT_A_CLICK_ID), self(RIGHT_A_CLICK_ID), self(RIGHT_A_CLICK_ID),
       to(RIGHT_TRACKPAD_CLICK_ID)},
      {RIGHT_A_TOUCH_ID, self(RIGHT_A_TOUCH_ID), self(RIGHT_A_TOUCH_ID), self(RIGHT_A_TOUCH_ID),
       to(RIGHT_TRACKPAD_TOUCH_ID)},
      {RIGHT_B_CLICK_ID, self(RIGHT_B_CLICK_ID), self(RIGHT_B_CLICK_ID), self(RIGHT_B_CLICK_ID), {}},
      {RIGHT_B_TOUCH_ID, self(RIGHT_B_TOUCH_ID), self(RIGHT_B_TOUCH_ID), self(RIGHT_B_TOUCH_ID), {}},
      {LEFT_SQUEEZE_VALUE_ID, self(LEFT_SQUEEZE_VALUE_ID),
       std::vector{click(LEFT_SQUEEZE_CLICK_ID), passthrough(LEFT_SQUEEZE_VALUE_ID)},
       std::vector{remap(LEFT_SQUEEZE_FORCE_ID, 0.8f, 1.0f), remap(LEFT_SQUEEZE_VALUE_ID, 0.0f, 0.8f)},
       std::vector{click(LEFT_SQUEEZE_CLICK_ID)}},
      {RIGHT_SQUEEZE_VALUE_ID, self(RIGHT_SQUEEZE_VALUE_ID),
       std::vector{click(RIGHT_SQUEEZE_CLICK_ID), passthrough(RIGHT_SQUEEZE_VALUE_ID)},
       std::vector{remap(RIGHT_SQUEEZE_FORCE_ID, 0.8f, 1.0f), remap(RIGHT_SQUEEZE_VALUE_ID, 0.0f, 0.8f)},
       std::vector{click(RIGHT_SQUEEZE_CLICK_ID)}},
      {LEFT_TRIGGER_VALUE_ID, self(LEFT_TRIGGER_VALUE_ID),
       std::vector{click(LEFT_TRIGGER_CLICK_ID), passthrough(LEFT_TRIGGER_VALUE_ID)},
       std::vector{click(LEFT_TRIGGER_CLICK_ID), passthrough(LEFT_TRIGGER_VALUE_ID)},
       std::vector{click(LEFT_TRIGGER_CLICK_ID), passthrough(LEFT_TRIGGER_VALUE_ID)}},
      {RIGHT_TRIGGER_VALUE_ID, self(RIGHT_TRIGGER_VALUE_ID),
       std::vector{click(RIGHT_TRIGGER_CLICK_ID), passthrough(RIGHT_TRIGGER_VALUE_ID)},
       std::vector{click(RIGHT_TRIGGER_CLICK_ID), passthrough(RIGHT_TRIGGER_VALUE_ID)},
       std::vector{click(RIGHT_TRIGGER_CLICK_ID), passthrough(RIGHT_TRIGGER_VALUE_ID)}},
      {LEFT_TRIGGER_TOUCH_ID, self(LEFT_TRIGGER_TOUCH_ID), self(LEFT_TRIGGER_TOUCH_ID),
       self(LEFT_TRIGGER_TOUCH_ID), nothing},
      {RIGHT_TRIGGER_TOUCH_ID, self(RIGHT_TRIGGER_TOUCH_ID), self(RIGHT_TRIGGER_TOUCH_ID),
       self(RIGHT_TRIGGER_TOUCH_ID), nothing},
      {LEFT_THUMBSTICK_X_ID, self(LEFT_THUMBSTICK_X_ID), self(LEFT_THUMBSTICK_X_ID),
       self(LEFT_THUMBSTICK_X_ID), to(LEFT_TRACKPAD_X_ID)},
      {LEFT_THUMBSTICK_Y_ID, self(LEFT_THUMBSTICK_Y_ID), self(LEFT_THUMBSTICK_Y_ID),
       self(LEFT_THUMBSTICK_Y_ID), to(LEFT_TRACKPAD_Y_ID)},
      {RIGHT_THUMBSTICK_X_ID, self(RIGHT_THUMBSTICK_X_ID), self(RIGHT_THUMBSTICK_X_ID),
       self(RIGHT_THUMBSTICK_X_ID), to(RIGHT_TRACKPAD_X_ID)},
      {RIGHT_THUMBSTICK_Y_ID, self(RIGHT_THUMBSTICK_Y_ID), self(RIGHT_THUMBSTICK_Y_ID),
       self(RIGHT_THUMBSTICK_Y_ID), to(RIGHT_TRACKPAD_Y_ID)},
      {LEFT_THUMBSTICK_CLICK_ID, self(LEFT_THUMBSTICK_CLICK_ID), self(LEFT_THUMBSTICK_CLICK_ID),
       self(LEFT_THUMBSTICK_CLICK_ID), to(LEFT_TRACKPAD_CLICK_ID)},
      {LEFT_THUMBSTICK_TOUCH_ID, self(LEFT_THUMBSTICK_TOUCH_ID), self(LEFT_THUMBSTICK_TOUCH_ID),
       self(LEFT_THUMBSTICK_TOUCH_ID), to(LEFT_TRACKPAD_TOUCH_ID)},
      {RIGHT_THUMBSTICK_CLICK_ID, self(RIGHT_THUMBSTICK_CLICK_ID), self(RIGHT_THUMBSTICK_CLICK_ID),
       self(RIGHT_THUMBSTICK_CLICK_ID), to(RIGHT_TRACKPAD_CLICK_ID)},
      {RIGHT_THUMBSTICK_TOUCH_ID, self(RIGHT_THUMBSTICK_TOUCH_ID), self(RIGHT_THUMBSTICK_TOUCH_ID),
       self(RIGHT_THUMBSTICK_TOUCH_ID), to(RIGHT_TRACKPAD_TOUCH_ID)},
      {LEFT_THUMBREST_TOUCH_ID, self(LEFT_THUMBREST_TOUCH_ID), self(LEFT_THUMBREST_TOUCH_ID),
       to(LEFT_TRACKPAD_TOUCH_ID), to(LEFT_TRACKPAD_TOUCH_ID)},
      {RIGHT_THUMBREST_TOUCH_ID, self(RIGHT_THUMBREST_TOUCH_ID), self(RIGHT_THUMBREST_TOUCH_ID),
       to(RIGHT_TRACKPAD_TOUCH_ID), to(RIGHT_TRACKPAD_TOUCH_ID)},
      {RIGHT_SYSTEM_CLICK_ID, {}, {}, {}, {}},
  };

  // A column names a family of emulation modes and, through a pointer to member, picks the Row
  // field that holds its expected targets.
  struct Column {
    const char* name;
    std::vector<Mode> modes;
    Targets Row::*targets;
  };
  const Column columns[] = {
      {"Quest family",
       {Mode{Mode::RiftSTouch{}}, Mode{Mode::Quest2Touch{}}, Mode{Mode::Quest3Plus{}},
        Mode{Mode::QuestPro{}}},
       &Row::quest},
      {"Pico4", {Mode{Mode::Pico4{}}}, &Row::pico4},
      {"ValveIndex", {Mode{Mode::ValveIndex{}}}, &Row::index},
      {"ViveWand", {Mode{Mode::ViveWand{}}}, &Row::vive},
  };

  // Every button of the source controller has a row.
  ASSERT_EQ(std::size(rows), quest_buttons().size());
  for (const Column& column : columns) {
    for (const Mode& mode : column.modes) {
      // Bindings are built separately for every mode, so each mode of the Quest family must match
      // the same column.
      const auto bindings = ButtonMappingManager::new_automatic(quest_buttons(), mode, config).mappings();
      std::size_t mapped = 0;
      for (const Row& row : rows) {
        const Targets& expected = row.*column.targets;
        const auto found = bindings.find(row.source);
        const std::string where =
            std::string(column.name) + ": " + std::string(BUTTON_INFO->at(row.source).path);
        // A nullopt cell expects no key at all for that source.
        if (!expected) {
          EXPECT_EQ(found, bindings.end()) << where;
          continue;
        }
        ++mapped;
        ASSERT_NE(found, bindings.end()) << where;
        EXPECT_EQ(found->second, *expected) << where;
      }
      // Rows have distinct sources, so equal counts show that the table has no key beyond the rows
      // expected to be mapped.
      EXPECT_EQ(bindings.size(), mapped) << column.name << ": bindings for buttons the controller lacks";
    }
  }
}

TEST(AutomaticBindings, TrackerMapsNothingAndACustomSetOnlyWhatItHolds) {
  const auto config = automatic_config();
  // The tracker mode yields an empty table even from a full Quest source set.
  EXPECT_TRUE(ButtonMappingManager::new_automatic(quest_buttons(), Mode{Mode::ViveTracker{}}, config)
                  .mappings()
                  .empty());

  const Mode custom{Mode::Custom{ss::ControllersEmulationModeCustom{
      .serial_number = "X", .button_set = {"/user/hand/left/input/trigger/click"}}}};
  // A custom mode's button set is read from its paths, here one trigger click.
  EXPECT_EQ(registered_button_set(custom), (ButtonSet{LEFT_TRIGGER_CLICK_ID}));
  // Only the click is derived from the trigger value, and the trigger touch is kept as a key with
  // no targets, as map_button_pair_automatic does for a pair the destination cannot take.
  EXPECT_EQ(
      ButtonMappingManager::new_automatic(quest_buttons(), custom, config).mappings(),
      (ButtonBindings{{LEFT_TRIGGER_VALUE_ID, {hysteresis_threshold(LEFT_TRIGGER_CLICK_ID, 0.5f, 0.1f)}},
                      {LEFT_TRIGGER_TOUCH_ID, {}}}));
}

TEST(AutomaticBindings, SystemButtonForTheMenuTouchesWhenTheSourceHasASystemTouch) {
  const auto config = automatic_config();
  const ButtonSet index = registered_button_set(Mode{Mode::ValveIndex{}});
  // An Index-like source that also has a menu button: its system touch is copied as well.
  ButtonSet source = index;
  source.insert(LEFT_MENU_CLICK_ID);
  // The menu click maps to the system click first and then to the system touch.
  const auto bindings = automatic_bindings(source, index, config);
  EXPECT_EQ(bindings.at(LEFT_MENU_CLICK_ID),
            (std::vector{passthrough(LEFT_SYSTEM_CLICK_ID), passthrough(LEFT_SYSTEM_TOUCH_ID)}));
  // The source's own system buttons have no rule.
  EXPECT_FALSE(bindings.contains(LEFT_SYSTEM_CLICK_ID));
  EXPECT_FALSE(bindings.contains(LEFT_SYSTEM_TOUCH_ID));
}

TEST(AutomaticBindings, PairingDerivesWhatTheDestinationHasAndTheSourceLacks) {
  const auto config = automatic_config();
  using Pairs = std::vector<std::pair<std::uint64_t, std::vector<BindingTarget>>>;
  // The destination has all four components, so every case can show which ones are derived.
  const ButtonComponents full{.click = 11, .touch = 12, .value = 13, .force = 14};
  struct Case {
    const char* name;
    ButtonComponents source;
    Pairs expected;
  };
  // In the expected lists, targets come in the order click, touch, force, value. With a value
  // alone, the value is remapped from the touch threshold 0.1 to the force threshold 0.8, so a raw
  // 0.45 reaches the destination as (0.45 - 0.1) / 0.7 = 0.5. With a touch present, the lower
  // bound is 0.0, and with a force present the value is copied unchanged.
  const Case cases[] = {
      {"a click also touches and is widened to a value",
       {.click = 1},
       {{1, {passthrough(11), passthrough(12), binary_to_scalar(13, 0.0f, 1.0f)}}}},
      {"a value alone derives click, touch and force, and leaves their ranges out of the value",
       {.value = 3},
       {{3,
         {hysteresis_threshold(11, 0.5f, 0.1f), hysteresis_threshold(12, 0.1f, 0.05f), remap(14, 0.8f, 1.0f),
          remap(13, 0.1f, 0.8f)}}}},
      {"components the source has are copied; its force only suppresses the derived one",
       {.click = 1, .touch = 2, .value = 3, .force = 4},
       {{1, {passthrough(11)}}, {2, {passthrough(12)}}, {3, {passthrough(13)}}}},
      {"a touch with a value derives only the click",
       {.touch = 2, .value = 3},
       {{2, {passthrough(12)}},
        {3, {hysteresis_threshold(11, 0.5f, 0.1f), remap(14, 0.8f, 1.0f), remap(13, 0.0f, 0.8f)}}}},
  };
  for (const Case& c : cases)
    EXPECT_EQ(map_button_pair_automatic(c.source, full, config), c.expected) << c.name;

  // Onto a destination without the component, a source pair is still emitted, mapped to nothing.
  EXPECT_EQ(map_button_pair_automatic({.touch = 2}, {.click = 11}, config), (Pairs{{2, {}}}));
}

// A trigger pulled to 0.9 on the headset reaches a game that sees a controller with a trigger click
// as both the click and the value.
TEST(AutomaticBindings, TriggerValueClicksAndKeepsItsValueOnControllersWithATriggerClick) {
  // A fresh manager per mode; each expected list has the click before the value. 0.9 lies above
  // 0.6, which switches the click on, and 0.3 below 0.4, which switches it off.
  for (const Mode& mode : {Mode{Mode::Pico4{}}, Mode{Mode::ValveIndex{}}, Mode{Mode::ViveWand{}}}) {
    auto manager = ButtonMappingManager::new_automatic(quest_buttons(), mode, automatic_config());
    EXPECT_EQ(manager.map_button(scalar(RIGHT_TRIGGER_VALUE_ID, 0.9f)),
              (std::vector{binary(RIGHT_TRIGGER_CLICK_ID, true), scalar(RIGHT_TRIGGER_VALUE_ID, 0.9f)}));
    EXPECT_EQ(manager.map_button(scalar(RIGHT_TRIGGER_VALUE_ID, 0.3f)),
              (std::vector{binary(RIGHT_TRIGGER_CLICK_ID, false), scalar(RIGHT_TRIGGER_VALUE_ID, 0.3f)}));
  }
}

// A connection's mapping: a manual list (even an empty one) replaces the automatic pairing, which
// needs both the headset's buttons and the emulated controller.
TEST(AutomaticBindings, HeadsetMappingFromTheControllerSettings) {
  // Both configs share the automatic thresholds; manual differs only in holding an empty manual
  // list.
  ss::ControllersConfig controllers{};
  controllers.button_mapping_config = automatic_config();
  ss::ControllersConfig manual = controllers;
  manual.button_mappings.emplace();
  const Mode pico{Mode::Pico4{}};
  // The automatic case must equal automatic_bindings run on the headset's set and the emulated
  // mode's registered set.
  const ButtonBindings automatic =
      automatic_bindings(quest_buttons(), registered_button_set(pico), automatic_config());
  struct Case {
    const char* name;
    std::optional<ss::ControllersConfig> controllers;
    const ButtonSet* source;
    const Mode* mode;
    std::optional<ButtonBindings> expected;  // none: no mapping
  };
  const Case cases[] = {
      {"controllers off", std::nullopt, &quest_buttons(), &pico, std::nullopt},
      {"automatic", controllers, &quest_buttons(), &pico, automatic},
      {"unknown controller", controllers, nullptr, &pico, std::nullopt},
      {"no emulated controller", controllers, &quest_buttons(), nullptr, std::nullopt},
      {"manual list", manual, nullptr, nullptr, ButtonBindings{}},
  };
  for (const Case& c : cases) {
    // An empty Switch stands for controllers turned off; it is filled only when the case has a
    // config.
    orvo::record::Switch<ss::ControllersConfig> setting;
    if (c.controllers) setting.emplace(*c.controllers);
    const auto mapping = headset_button_mapping(setting, c.source, c.mode);
    // Checked first so that the dereferences below are made only when a mapping exists.
    ASSERT_EQ(mapping.has_value(), c.expected.has_value()) << c.name;
    if (mapping) {
      EXPECT_EQ(mapping->mappings(), *c.expected) << c.name;
    }
  }
}

}  // namespace
