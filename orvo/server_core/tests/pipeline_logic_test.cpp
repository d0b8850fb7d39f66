// The pipeline's pure logic: negotiation of the stream, the statistics and bitrate managers, a
// headset's log texts, what announced names make of the client list, and the lock order (its check in debug
// builds, its table in the README).

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <limits>
#include <map>
#include <regex>
#include <string>
#include <thread>
#include <variant>

#include "log_capture.hpp"
#include "orvo/common/inputs.hpp"
#include "orvo/server_core/announced_clients.hpp"
#include "orvo/server_core/bitrate.hpp"
#include "orvo/server_core/connection_context.hpp"
#include "orvo/server_core/control_receive.hpp"
#include "orvo/server_core/environment.hpp"
#include "orvo/server_core/logging_backend.hpp"
#include "orvo/server_core/negotiation.hpp"
#include "orvo/server_core/session_manager.hpp"
#include "orvo/server_core/statistics.hpp"
#include "orvo/session/conversion.hpp"
#include "profile_messages.hpp"

namespace orvo_server_core {
namespace {

using namespace std::chrono_literals;
namespace ss = orvo_session::settings;
const float NaN = std::numeric_limits<float>::quiet_NaN();

// ---- negotiation ---------------------------------------------------------------------------------

TEST(Negotiation, RefreshRateIsTheClosestUsableOne) {
  struct Case {
    std::vector<float> supported;
    float preferred;
    std::optional<float> chosen;
  };
  const Case cases[] = {
      {{72, 80, 90, 120}, 72, 72},
      {{72, 80, 90, 120}, 100, 90},
      {{80, 100}, 90, 80},  // equally close: the earlier
      {{0, 72}, 60, 72},    // 0 cannot pace frames
      {{NaN, 90}, 72, 90},
      {{-1, std::numeric_limits<float>::infinity(), 72}, 72, 72},
      {{}, 72, std::nullopt},
      {{0, NaN}, 72, std::nullopt},
      // Finite, positive and still no rate: the driver configuration keeps it as a whole number.
      {{3e38f, 72}, 1e38f, 72},
      {{1e-38f}, 72, std::nullopt},
      {{0.5f, 1000.5f}, 72, std::nullopt},
      {{1, 1000}, 2000, 1000},
  };
  for (const Case& c : cases)
    EXPECT_EQ(choose_refresh_rate(c.supported, c.preferred), c.chosen) << c.preferred;
}

TEST(Negotiation, ViewSizesAreRoundedDownToMultiplesOf32) {
  EXPECT_EQ(align32(1920.0f), 1920u);
  EXPECT_EQ(align32(1919.9f), 1888u);
  EXPECT_EQ(align32(31.0f), 0u);
  EXPECT_EQ(align32(-5.0f), 0u);
  EXPECT_EQ(align32(NaN), 0u);
  const orvo_packets::UVec2 quest{1832, 1920};
  orvo_protocol_values::FrameSize scale{orvo_protocol_values::FrameSize::Scale{0.75f}};
  EXPECT_EQ(get_view_res(scale, quest), (orvo_packets::UVec2{1344, 1440}));
  orvo_protocol_values::FrameSize width_only{orvo_protocol_values::FrameSize::Absolute{{1500, std::nullopt}}};
  EXPECT_EQ(get_view_res(width_only, quest), (orvo_packets::UVec2{1472, 1568}));
  orvo_protocol_values::FrameSize both{orvo_protocol_values::FrameSize::Absolute{{960, 1000u}}};
  EXPECT_EQ(get_view_res(both, quest), (orvo_packets::UVec2{960, 992}));
}

TEST(Negotiation, ClientLimitsAndRefusals) {
  ss::Settings s = settings_snapshot() ? *settings_snapshot() : ss::Settings{};
  s.video.preferred_codec = orvo_protocol_values::CodecType::AV1;
  s.video.encoder_config.h264_profile = ss::H264Profile::High;
  s.video.encoder_config.server_overrides_use_10bit = false;
  orvo_packets::VideoStreamingCapabilities caps;
  caps.default_view_resolution = {1920, 1920};
  caps.supported_refresh_rates = {72};
  caps.encoder_av1 = false;
  caps.encoder_high_profile = false;
  caps.prefer_10bit = true;
  caps.encoder_10_bits = false;
  auto n = negotiate(s, caps, true);
  ASSERT_TRUE(n);
  EXPECT_EQ(n->codec, orvo_protocol_values::CodecType::Hevc);
  EXPECT_EQ(n->h264_profile, 1u);  // Main
  EXPECT_FALSE(n->use_10bit);
  EXPECT_TRUE(n->config.wired);
  EXPECT_EQ(n->config.refresh_rate_hint, 72.0f);

  caps.supported_refresh_rates = {0, NaN};
  EXPECT_FALSE(negotiate(s, caps, false));
  caps.supported_refresh_rates = {72};
  caps.default_view_resolution = {0, 1920};
  EXPECT_FALSE(negotiate(s, caps, false));
  caps.default_view_resolution = {1920, MAX_VIEW_SIDE + 1};
  EXPECT_FALSE(negotiate(s, caps, false));
}

TEST(HeadsetValues, DisplayNameIsCutAtACharacterBoundary) {
  struct Case {
    std::string name;
    std::string kept;
  };
  const std::string fits(MAX_DISPLAY_NAME_BYTES, 'q');
  // "é" is two bytes: one that would straddle the limit goes as a whole.
  const std::string straddling = std::string(MAX_DISPLAY_NAME_BYTES - 1, 'q') + "\xC3\xA9";
  const Case cases[] = {
      {"Quest 3", "Quest 3"},
      {fits, fits},
      {fits + "more", fits},
      {straddling, std::string(MAX_DISPLAY_NAME_BYTES - 1, 'q')},
      {std::string((16u << 20) - 4096, 'n'), std::string(MAX_DISPLAY_NAME_BYTES, 'n')},
  };
  for (const Case& c : cases) EXPECT_EQ(bounded_display_name(c.name), c.kept) << c.name.size();
}

TEST(Negotiation, RealTimeConfigTakesWhatTheVideoSettingsSwitchOn) {
  orvo_session::settings::VideoConfig video{};
  video.passthrough = orvo_protocol_values::PassthroughMode{
      orvo_protocol_values::PassthroughMode::Blend{{.premultiplied_alpha = true, .threshold = 0.5f}}};
  video.clientside_post_processing = std::nullopt;
  const auto config = real_time_config_from_settings(video);
  ASSERT_TRUE(config.passthrough);
  EXPECT_EQ(*config.passthrough, *video.passthrough);
  EXPECT_FALSE(config.clientside_post_processing);
}

// ---- values from the headset ---------------------------------------------------------------------

// A headset's log text, and its name, stay on their log line whatever they hold: a line break in
// them cannot start a line that looks like the engine's own.
TEST(HeadsetValues, LogTextsStayOnTheirLine) {
  auto [sender, receiver] = orvo::channel<ServerCoreEvent>();
  ConnectionContext context(std::move(sender), 16);
  ControlState state(orvo_session::to_settings(orvo_session::default_session()));
  orvo_packets::ClientControlPacket message{orvo_packets::ClientControlPacket::Log{
      {.level = orvo::LogSeverity::Warning, .message = "ok\n00:00:00.000 [ERROR] forged\x1b[2J"}}};
  orvo::testing::LogCapture::get().take();
  EXPECT_TRUE(handle_control_message(context, "quest\r\n3", state, nullptr, message));
  const auto records = orvo::testing::LogCapture::get().take();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].message, R"(Client quest\r\n3: [Warning] ok\n00:00:00.000 [ERROR] forged\u{1b}[2J)");
  const auto formatted = format_log_record({records[0].level, records[0].target, records[0].message}, {},
                                           std::chrono::system_clock::now());
  EXPECT_EQ(formatted.line.find_first_of("\r\n"), std::string::npos) << formatted.line;
}

// A reserved message that does not read is logged with its text, which stays on its line like every
// other text from the headset: plain text, and a key whose JSON escape holds a line break (the
// reader's error quotes it).
TEST(HeadsetValues, ReservedTextsThatDoNotReadStayOnTheirLine) {
  auto [sender, receiver] = orvo::channel<ServerCoreEvent>();
  ConnectionContext context(std::move(sender), 16);
  ControlState state(orvo_session::to_settings(orvo_session::default_session()));
  for (const std::string text :
       {"not json\n00:00:00.000 [ERROR] forged\r\x1b[2J", R"({"x\n00:00:00.000 [ERROR] forged":1})"}) {
    SCOPED_TRACE(text);
    orvo_packets::ClientControlPacket message{orvo_packets::ClientControlPacket::Reserved{text}};
    orvo::testing::LogCapture::get().take();
    EXPECT_FALSE(handle_control_message(context, "quest", state, nullptr, message));
    const auto records = orvo::testing::LogCapture::get().take();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_TRUE(records[0].message.starts_with("Failed to parse reserved packet: ")) << records[0].message;
    EXPECT_NE(records[0].message.find(R"(\n00:00:00.000 [ERROR] forged)"), std::string::npos)
        << records[0].message;
    const auto formatted = format_log_record({records[0].level, records[0].target, records[0].message}, {},
                                             std::chrono::system_clock::now());
    EXPECT_EQ(formatted.line.find_first_of("\r\n\x1b"), std::string::npos) << formatted.line;
  }
}

// The headset's battery gauge (a fraction of full) reaches the engine and the statistics within
// empty and full; one that is no number is ignored with a warning and changes nothing.
TEST(HeadsetValues, BatteryLevelsAreClampedAndThoseThatAreNoNumberIgnored) {
  auto [sender, receiver] = orvo::channel<ServerCoreEvent>();
  ConnectionContext context(std::move(sender), 16);
  auto now = StatisticsManager::Clock::now();
  context.statistics.write()->emplace(16, 11ms, [&] { return now; });
  ControlState state(orvo_session::to_settings(orvo_session::default_session()));
  struct Case {
    float gauge;
    std::optional<float> sent;  // none: ignored
    std::uint32_t percent;      // in the next summary
  };
  const float inf = std::numeric_limits<float>::infinity();
  const Case cases[] = {
      {0.25f, 0.25f, 25},       {-1.0f, 0.0f, 0},         {1e30f, 1.0f, 100},
      {inf, std::nullopt, 100}, {NaN, std::nullopt, 100}, {-inf, std::nullopt, 100},
  };
  auto frame = 1ms;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.gauge);
    orvo_packets::ClientControlPacket message{orvo_packets::ClientControlPacket::Battery{
        {.device_id = orvo::HEAD_ID, .gauge_value = c.gauge, .is_plugged = false}}};
    orvo::testing::LogCapture::get().take();
    EXPECT_TRUE(handle_control_message(context, "quest", state, nullptr, message));
    const auto event = receiver.try_recv();
    const auto records = orvo::testing::LogCapture::get().take();
    if (c.sent) {
      ASSERT_TRUE(event);
      EXPECT_EQ(std::get<ServerCoreEvent::Battery>(event->value).info.gauge_value, *c.sent);
      EXPECT_TRUE(records.empty());
    } else {
      EXPECT_FALSE(event);
      ASSERT_EQ(records.size(), 1u);
      EXPECT_EQ(records[0].level, orvo::log::Level::Warn);
      EXPECT_TRUE(records[0].message.starts_with("Ignored the battery level")) << records[0].message;
    }
    // A matched report more than 500 ms later carries the summary.
    auto statistics = context.statistics.write();
    (*statistics)->report_tracking_received(frame += 1ms);
    now += 600ms;
    orvo_packets::ClientStatistics stats;
    stats.target_timestamp = orvo_packets::duration_of(frame);
    const auto summary = (*statistics)->report_statistics(stats).summary;
    ASSERT_TRUE(summary);
    EXPECT_EQ(summary->battery_hmd, c.percent);
  }
}

// A buttons message of many ids outside the input table, with a binary input given a scalar: the
// mapping keeps a state for the known binary input alone, and one line says how many were dropped.
TEST(HeadsetValues, InputsOutsideTheTableLeaveNoStateAndOneLogLine) {
  auto [sender, receiver] = orvo::channel<ServerCoreEvent>();
  ConnectionContext context(std::move(sender), 16);
  auto session = orvo_session::default_session();
  session.session_settings.headset.controllers.enabled = true;
  ControlState state(orvo_session::to_settings(session));
  ASSERT_FALSE(state.button_mapping.mappings().empty());
  using Value = orvo_packets::ButtonValue;
  constexpr std::uint64_t UNKNOWN = 100'000;
  std::vector<orvo_packets::ButtonEntry> entries;
  for (std::uint64_t id = 1; id <= UNKNOWN; ++id) {
    ASSERT_FALSE(orvo::BUTTON_INFO->contains(id));
    entries.push_back({.path_id = id, .value = {Value::Binary{true}}});
  }
  entries.push_back({.path_id = orvo::RIGHT_A_CLICK_ID, .value = {Value::Binary{true}}});
  entries.push_back({.path_id = orvo::RIGHT_B_CLICK_ID, .value = {Value::Scalar{NaN}}});
  orvo_packets::ClientControlPacket message{orvo_packets::ClientControlPacket::Buttons{std::move(entries)}};
  orvo::testing::LogCapture::get().take();
  EXPECT_TRUE(handle_control_message(context, "quest", state, nullptr, message));
  EXPECT_EQ(state.button_mapping.kept_states(), 1u) << "a state kept for an input the engine does not know";
  const auto records = orvo::testing::LogCapture::get().take();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].level, orvo::log::Level::Warn);
  EXPECT_EQ(records[0].message,
            "Dropped 100001 inputs from the headset: 100000 not in the input table, 1 of the wrong kind");
}

// The inputs dropped from messages that follow each other within a period are said in one line; a
// count left unsaid is said when the connection ends, and nothing is said twice.
TEST(HeadsetValues, DroppedInputsAreSaidOncePerPeriodAndWhatIsLeftAtTheEnd) {
  using Value = orvo_packets::ButtonValue;
  const auto start = std::chrono::steady_clock::time_point{} + 1h;
  struct Step {
    std::chrono::milliseconds at;
    int unknown;  // ids outside the table in a message; with `at_end`, none: the connection ends
    bool at_end;
    int said;  // the count of the line said then; 0: none
  };
  struct Case {
    const char* name;
    std::vector<Step> steps;
  };
  const Case cases[] = {
      {"two messages one after the other, then the end",
       {{0ms, 1, false, 1}, {1ms, 1, false, 0}, {2ms, 0, true, 1}}},
      {"a message a period after the line takes the count since",
       {{0ms, 2, false, 2}, {1ms, 3, false, 0}, {10'000ms, 1, false, 4}, {10'001ms, 0, true, 0}}},
      {"nothing left at the end: nothing more said", {{0ms, 1, false, 1}, {5ms, 0, true, 0}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DroppedInputs dropped;
    orvo::testing::LogCapture::get().take();
    for (const Step& step : c.steps) {
      SCOPED_TRACE(step.at.count());
      std::vector<orvo_packets::ButtonEntry> entries;
      for (int i = 0; i < step.unknown; ++i)
        entries.push_back({.path_id = 77 + static_cast<std::uint64_t>(i), .value = {Value::Binary{true}}});
      drop_unknown_inputs(entries, dropped);
      say_dropped_inputs(dropped, start + step.at, step.at_end);
      std::vector<std::string> expected;
      if (step.said > 0) {
        const auto n = std::to_string(step.said);
        expected.push_back("Dropped " + n + " inputs from the headset: " + n +
                           " not in the input table, 0 of the wrong kind");
      }
      EXPECT_EQ(orvo::testing::LogCapture::get().take_messages(), expected);
    }
  }
}

// ---- the headset names its controller ------------------------------------------------------------

// Inputs held when the headset names its controller (the same again, another, a custom one, one
// the engine does not know): the mapping rebuilt for it takes over what the headset holds, so a
// release afterwards reaches the game and an input held through stays held; an output that no held
// input holds under the new mapping is released at once, and a value that the new mapping no longer
// feeds from the input that set it is put at rest at once. The game keeps the last value it was
// sent for each output, of the kind it was sent.
TEST(ControllerNamed, AnInputHeldAcrossItIsReleasedWhenLetGoAndOnlyThen) {
  using Mode = ss::ControllersEmulationMode;
  using Value = orvo_packets::ButtonValue;
  using orvo_packets::ButtonEntry;
  using orvo_tracking::ButtonSet;
  const auto& profiles = *orvo::CONTROLLER_PROFILE_INFO;
  const ButtonSet& quest = profiles.at(orvo::QUEST_CONTROLLER_PROFILE_ID).button_set;
  const ButtonSet& pico4 = profiles.at(orvo::PICO4_CONTROLLER_PROFILE_ID).button_set;
  // Another controller whose trigger has a value and no click of its own.
  const ButtonSet& yvr = profiles.at(orvo::YVR_CONTROLLER_PROFILE_ID).button_set;
  // A controller with a trackpad and no stick, and a squeeze that only clicks.
  const ButtonSet& vive = profiles.at(orvo::VIVE_CONTROLLER_PROFILE_ID).button_set;
  const ButtonSet custom_x{orvo::LEFT_X_CLICK_ID, orvo::LEFT_Y_CLICK_ID};
  const ButtonSet custom_trigger{orvo::RIGHT_TRIGGER_VALUE_ID};
  const ButtonSet* const unknown = nullptr;
  constexpr auto X = orvo::LEFT_X_CLICK_ID;
  constexpr auto Y = orvo::LEFT_Y_CLICK_ID;
  constexpr auto STICK_CLICK = orvo::LEFT_THUMBSTICK_CLICK_ID;
  constexpr auto A = orvo::LEFT_A_CLICK_ID;
  constexpr auto TRIGGER = orvo::RIGHT_TRIGGER_VALUE_ID;
  constexpr auto CLICK = orvo::RIGHT_TRIGGER_CLICK_ID;
  constexpr auto STICK_X = orvo::LEFT_THUMBSTICK_X_ID;
  constexpr auto STICK_Y = orvo::LEFT_THUMBSTICK_Y_ID;
  constexpr auto SQUEEZE = orvo::LEFT_SQUEEZE_VALUE_ID;
  constexpr auto SQUEEZE_CLICK = orvo::LEFT_SQUEEZE_CLICK_ID;

  // A buttons message, the headset naming its controller, or what the game reads then.
  struct Sends {
    std::vector<ButtonEntry> entries;
  };
  struct Names {
    const ButtonSet* controller;
  };
  struct Reads {
    std::uint64_t id;
    Value value;
  };
  using Step = std::variant<Sends, Names, Reads>;
  const auto press = [](std::uint64_t id, bool on) {
    return Sends{{ButtonEntry{id, Value{Value::Binary{on}}}}};
  };
  const auto pull = [](std::uint64_t id, float v) {
    return Sends{{ButtonEntry{id, Value{Value::Scalar{v}}}}};
  };
  const auto pressed = [](std::uint64_t id, bool on) { return Reads{id, Value{Value::Binary{on}}}; };
  const auto at = [](std::uint64_t id, float v) { return Reads{id, Value{Value::Scalar{v}}}; };
  const auto push_stick = Sends{
      {ButtonEntry{STICK_X, Value{Value::Scalar{1.0f}}}, ButtonEntry{STICK_Y, Value{Value::Scalar{-1.0f}}}}};
  const auto let_go_stick = Sends{
      {ButtonEntry{STICK_X, Value{Value::Scalar{0.0f}}}, ButtonEntry{STICK_Y, Value{Value::Scalar{0.0f}}}}};

  // The user's own list, in place of the automatic pairing.
  using Manual = std::vector<std::pair<std::string, std::vector<ss::ButtonBindingTarget>>>;
  // X while Y is held presses the left A.
  const Manual x_with_y{{"/user/hand/left/input/x/click",
                         {{.destination = "/user/hand/left/input/a/click",
                           .mapping_type = {ss::ButtonMappingType::Passthrough{}},
                           .binary_conditions = {"/user/hand/left/input/y/click"}}}}};
  // X while Y and the stick's click are held presses the left A.
  const Manual x_with_y_and_stick{
      {"/user/hand/left/input/x/click",
       {{.destination = "/user/hand/left/input/a/click",
         .mapping_type = {ss::ButtonMappingType::Passthrough{}},
         .binary_conditions = {"/user/hand/left/input/y/click", "/user/hand/left/input/thumbstick/click"}}}}};

  struct Case {
    const char* name;
    Mode mode;
    Manual manual;
    std::vector<Step> steps;
  };
  const Mode touch{Mode::Quest2Touch{}};
  const Mode pico{Mode::Pico4{}};
  const Mode index{Mode::ValveIndex{}};
  // clang-format off
  const std::vector<Case> cases = {
      {"X, the same controller, released", touch, {},
       {press(X, true), pressed(X, true), Names{&quest}, press(X, false), pressed(X, false)}},
      {"X, the same controller, held", touch, {},
       {press(X, true), Names{&quest}, press(X, true), pressed(X, true)}},
      {"X, another controller, released", touch, {},
       {press(X, true), pressed(X, true), Names{&pico4}, press(X, false), pressed(X, false)}},
      {"X, another controller, held", touch, {},
       {press(X, true), Names{&pico4}, press(X, true), pressed(X, true)}},
      {"X, a custom controller with X, released", touch, {},
       {press(X, true), pressed(X, true), Names{&custom_x}, press(X, false), pressed(X, false)}},
      {"X, a custom controller with X, held", touch, {},
       {press(X, true), Names{&custom_x}, press(X, true), pressed(X, true)}},
      {"X, a custom controller without X: released at once", touch, {},
       {press(X, true), pressed(X, true), Names{&custom_trigger}, pressed(X, false)}},
      {"X, an unknown controller: released at once", touch, {},
       {press(X, true), pressed(X, true), Names{unknown}, pressed(X, false)}},
      {"X held through one rebuild, then an unknown controller: released at the second", touch, {},
       {press(X, true), Names{&quest}, pressed(X, true), Names{unknown}, pressed(X, false)}},
      {"X let go while the controller is unknown, pressed again once it is named", touch, {},
       {press(X, true), Names{unknown}, pressed(X, false), press(X, false), Names{&quest}, press(X, true),
        pressed(X, true)}},
      {"X as the emulated Index's A, released", index, {},
       {press(X, true), pressed(A, true), Names{&pico4}, press(X, false), pressed(A, false)}},
      {"X as the emulated Index's A, held", index, {},
       {press(X, true), Names{&pico4}, press(X, true), pressed(A, true)}},
      {"X with Y, released", touch, x_with_y,
       {press(Y, true), press(X, true), pressed(A, true), Names{&quest}, press(X, false), pressed(A, false)}},
      {"X with Y, held", touch, x_with_y,
       {press(Y, true), press(X, true), Names{&quest}, press(X, true), pressed(A, true)}},
      {"X with Y, Y let go before: released at once", touch, x_with_y,
       {press(Y, true), press(X, true), press(Y, false), pressed(A, true), Names{&quest}, pressed(A, false)}},
      {"X with Y and the stick's click, the click let go before: released at once", touch, x_with_y_and_stick,
       {press(Y, true), press(STICK_CLICK, true), press(X, true), press(STICK_CLICK, false), pressed(A, true),
        Names{&quest}, pressed(A, false)}},
      {"a trigger past its click, another controller, let go", pico, {},
       {pull(TRIGGER, 0.9f), pressed(CLICK, true), Names{&yvr}, pull(TRIGGER, 0.1f), pressed(CLICK, false)}},
      {"a trigger past its click, another controller, held", pico, {},
       {pull(TRIGGER, 0.9f), Names{&yvr}, pull(TRIGGER, 0.9f), pressed(CLICK, true)}},
      {"a trigger past its click, a custom controller, let go", pico, {},
       {pull(TRIGGER, 0.9f), Names{&custom_trigger}, pull(TRIGGER, 0.1f), pressed(CLICK, false)}},
      {"a trigger past its click, a custom controller, held", pico, {},
       {pull(TRIGGER, 0.9f), Names{&custom_trigger}, pull(TRIGGER, 0.9f), pressed(CLICK, true)}},
      {"a trigger past its click, an unknown controller: released at once", pico, {},
       {pull(TRIGGER, 0.9f), pressed(CLICK, true), Names{unknown}, pressed(CLICK, false)}},
      {"the stick pushed, the same controller: kept until the next message", touch, {},
       {push_stick, Names{&quest}, at(STICK_X, 1.0f), at(STICK_Y, -1.0f), let_go_stick, at(STICK_X, 0.0f),
        at(STICK_Y, 0.0f)}},
      {"the stick pushed, an unknown controller: at rest at once", touch, {},
       {push_stick, at(STICK_X, 1.0f), Names{unknown}, at(STICK_X, 0.0f), at(STICK_Y, 0.0f), let_go_stick,
        at(STICK_X, 0.0f), at(STICK_Y, 0.0f)}},
      {"the stick pushed, a custom controller without it: at rest at once", touch, {},
       {push_stick, Names{&custom_x}, at(STICK_X, 0.0f), at(STICK_Y, 0.0f), let_go_stick, at(STICK_X, 0.0f),
        at(STICK_Y, 0.0f)}},
      {"the stick pushed, a controller without a stick: at rest at once", touch, {},
       {push_stick, Names{&vive}, at(STICK_X, 0.0f), at(STICK_Y, 0.0f), let_go_stick, at(STICK_X, 0.0f),
        at(STICK_Y, 0.0f)}},
      {"the trigger's value, an unknown controller: at rest at once", touch, {},
       {pull(TRIGGER, 0.9f), at(TRIGGER, 0.9f), Names{unknown}, at(TRIGGER, 0.0f)}},
      {"the trigger's value, a custom controller with it: kept, then followed", touch, {},
       {pull(TRIGGER, 0.9f), Names{&custom_trigger}, at(TRIGGER, 0.9f), pull(TRIGGER, 1.0f), at(TRIGGER, 1.0f)}},
      {"the squeeze's value, a custom controller without it: at rest at once", touch, {},
       {pull(SQUEEZE, 0.9f), at(SQUEEZE, 0.9f), Names{&custom_x}, at(SQUEEZE, 0.0f)}},
      {"the squeeze's click as its value, an unknown controller: released as a value", touch, {},
       {Names{&vive}, press(SQUEEZE_CLICK, true), at(SQUEEZE, 1.0f), Names{unknown}, at(SQUEEZE, 0.0f)}},
  };
  // clang-format on
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto session = orvo_session::default_session();
    session.session_settings.headset.controllers.enabled = true;
    ss::Settings settings = orvo_session::to_settings(session);
    ASSERT_TRUE(settings.headset.controllers);
    settings.headset.controllers->emulation_mode = c.mode;
    if (!c.manual.empty()) {
      settings.headset.controllers->button_mappings.emplace();
      for (const auto& binding : c.manual)
        (*settings.headset.controllers->button_mappings).push_back(binding);
    }
    ControlState state(settings);
    std::map<std::uint64_t, Value> game;
    const auto shown = [](const Value& v) {
      const auto* binary = std::get_if<Value::Binary>(&v.value);
      return binary ? std::string(binary->value ? "pressed" : "released")
                    : "the value " + std::to_string(std::get<Value::Scalar>(v.value).value);
    };
    const auto reaches_game = [&](const std::vector<ButtonEntry>& entries) {
      for (const auto& entry : entries) game.insert_or_assign(entry.path_id, entry.value);
    };
    for (std::size_t i = 0; i < c.steps.size(); ++i) {
      SCOPED_TRACE(::testing::Message() << "step " << i);
      const Step& step = c.steps[i];
      if (const auto* sends = std::get_if<Sends>(&step)) {
        for (const auto& entry : sends->entries) reaches_game(state.button_mapping.map_button(entry));
      } else if (const auto* names = std::get_if<Names>(&step)) {
        reaches_game(state.rebuild_button_mapping(settings, names->controller));
      } else {
        const auto& reads = std::get<Reads>(step);
        const auto read = game.find(reads.id);
        ASSERT_NE(read, game.end()) << "nothing sent for " << orvo::BUTTON_INFO->at(reads.id).path;
        EXPECT_TRUE(read->second == reads.value) << orvo::BUTTON_INFO->at(reads.id).path << " reads "
                                                 << shown(read->second) << ", not " << shown(reads.value);
      }
    }
  }
}

// A headset that names its controller between its buttons messages: each input without a mapping
// is said once for the connection, however often the mapping is rebuilt; an engine that maps nothing
// (controllers off, or a controller it does not know) says nothing of it.
TEST(ControllerNamed, AnInputWithoutAMappingIsSaidOncePerConnection) {
  using P = orvo_packets::ClientControlPacket;
  using Value = orvo_packets::ButtonValue;
  const P profile{P::ActiveInteractionProfile{{orvo::HAND_LEFT_ID, orvo::QUEST_CONTROLLER_PROFILE_ID}}};
  const P custom = testing::custom_profile(orvo::HAND_LEFT_ID, {orvo::LEFT_X_CLICK_ID});
  const P unknown_profile{P::ActiveInteractionProfile{{orvo::HAND_LEFT_ID, 12345}}};
  // The touch controller's inputs that the emulated wand lacks.
  const std::uint64_t unmapped[] = {orvo::LEFT_Y_CLICK_ID, orvo::LEFT_Y_TOUCH_ID, orvo::RIGHT_B_CLICK_ID,
                                    orvo::RIGHT_B_TOUCH_ID, orvo::RIGHT_SYSTEM_CLICK_ID};
  struct Case {
    const char* name;
    bool controllers_on;
    const P* every_round;  // the profile message before each round's buttons
    const P* fifth_round;  // ... and before every fifth
    bool said;
  };
  const Case cases[] = {
      {"a wand for the touch controller, named again and again", true, &profile, &custom, true},
      {"controllers off", false, &profile, &profile, false},
      {"a controller the engine does not know", true, &unknown_profile, &unknown_profile, false},
  };
  const auto before = SESSION_MANAGER().read()->session().session_settings;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    {
      // The change is published when the edit ends, not the write lock.
      auto session = SESSION_MANAGER().write();
      auto edit = session->session_mut();
      auto& controllers = edit->session_settings.headset.controllers;
      controllers.enabled = c.controllers_on;
      controllers.content.emulation_mode.variant = ss::ControllersEmulationModeDefaultVariant::ViveWand;
    }
    auto [sender, receiver] = orvo::channel<ServerCoreEvent>();
    ConnectionContext context(std::move(sender), 16);
    ControlState state(*settings_snapshot());
    orvo::testing::LogCapture::get().take();
    for (int round = 0; round < 50; ++round) {
      P named = round % 5 == 4 ? *c.fifth_round : *c.every_round;
      EXPECT_TRUE(handle_control_message(context, "quest", state, nullptr, named));
      std::vector<orvo_packets::ButtonEntry> entries;
      for (const std::uint64_t id : unmapped)
        entries.push_back({.path_id = id, .value = {Value::Binary{round % 2 == 0}}});
      P buttons{P::Buttons{std::move(entries)}};
      EXPECT_TRUE(handle_control_message(context, "quest", state, nullptr, buttons));
    }
    auto said = orvo::testing::LogCapture::get().take_messages();
    std::sort(said.begin(), said.end());
    std::vector<std::string> expected;
    if (c.said) {
      for (const std::uint64_t id : unmapped)
        expected.push_back("Received button not mapped: " + std::string(orvo::BUTTON_INFO->at(id).path));
    }
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(said, expected);
  }
  SESSION_MANAGER().write()->session_mut()->session_settings = before;
}

// ---- statistics ----------------------------------------------------------------------------------

// Whatever gauge the manager is handed, the summary's charge is a whole percent from 0 to 100.
TEST(Statistics, BatteryPercentIsWithin0To100) {
  const float inf = std::numeric_limits<float>::infinity();
  const std::pair<float, std::uint32_t> cases[] = {
      {0.5f, 50}, {0.999f, 99}, {1.0f, 100}, {1e30f, 100}, {inf, 100},
      {-1.0f, 0}, {-inf, 0},    {NaN, 0},    {0.0f, 0},
  };
  for (const auto& [gauge, percent] : cases) {
    SCOPED_TRACE(gauge);
    auto now = StatisticsManager::Clock::now();
    StatisticsManager manager(16, 11ms, [&] { return now; });
    manager.report_battery(orvo::HEAD_ID, gauge, true);
    manager.report_battery(orvo::HAND_LEFT_ID, 0.75f, false);  // a controller's, not the headset's
    manager.report_tracking_received(1ms);
    now += 600ms;
    orvo_packets::ClientStatistics stats;
    stats.target_timestamp = orvo_packets::duration_of(1ms);
    const auto summary = manager.report_statistics(stats).summary;
    ASSERT_TRUE(summary);
    EXPECT_EQ(summary->battery_hmd, percent);
    EXPECT_TRUE(summary->hmd_plugged);
  }
}

orvo_packets::ClientStatistics report(std::chrono::nanoseconds target, std::chrono::nanoseconds total) {
  orvo_packets::ClientStatistics stats;
  stats.target_timestamp = orvo_packets::duration_of(target);
  stats.total_pipeline_latency = orvo_packets::duration_of(total);
  stats.video_decode = orvo_packets::duration_of(5ms);
  stats.video_decoder_queue = orvo_packets::duration_of(1ms);
  stats.rendering = orvo_packets::duration_of(2ms);
  stats.vsync_queue = orvo_packets::duration_of(4ms);
  stats.frame_interval = orvo_packets::duration_of(13ms);
  return stats;
}

TEST(Statistics, UnknownFrameGivesZeroLatencies) {
  StatisticsManager manager(16, 11ms);
  const auto unknown = manager.report_statistics(report(5ms, 50ms));
  EXPECT_EQ(unknown.network, 0ns);
  EXPECT_EQ(unknown.game_time, 0ns);
  EXPECT_FALSE(unknown.graph || unknown.summary) << "nothing to publish";
  EXPECT_EQ(manager.motion_to_photon_latency_average(), 25ms);  // the zero of creation still counts
  EXPECT_EQ(manager.report_frame_encoded(99ms, 1000), 0ns);     // counted, though not in the history
}

TEST(Statistics, NetworkTimeIsWhatTheOtherPartsLeaveAndNeverNegative) {
  auto now = StatisticsManager::Clock::now();
  StatisticsManager manager(16, 11ms, [&] { return now; });
  manager.report_tracking_received(1ms);
  now += 3ms;
  manager.report_frame_present(1ms, 0ns);
  now += 1ms;
  manager.report_frame_composed(1ms, 0ns);
  now += 2ms;
  manager.report_frame_encoded(1ms, 20000);
  // 50 − (3 + 1 + 2 on the server, 5 + 1 + 2 + 4 on the headset) leaves 32 ms.
  const auto matched = manager.report_statistics(report(1ms, 50ms));
  EXPECT_TRUE(matched.graph);
  EXPECT_EQ(matched.network, 32ms);
  EXPECT_EQ(matched.game_time, 3ms);
  // A total shorter than the client's own parts: zero, not a wrapped duration.
  manager.report_tracking_received(2ms);
  EXPECT_EQ(manager.report_statistics(report(2ms, 10ms)).network, 0ns);
}

TEST(Statistics, HistoryKeepsOnlyTheNewestFrames) {
  StatisticsManager manager(2, 11ms);
  for (auto t : {1ms, 2ms, 3ms}) manager.report_tracking_received(t);
  EXPECT_EQ(manager.report_statistics(report(1ms, 50ms)).network, 0ns);  // pushed out
  EXPECT_GT(manager.report_statistics(report(3ms, 50ms)).network, 0ns);
}

TEST(Statistics, VsyncAfterALongPauseIsWithinOneInterval) {
  auto now = StatisticsManager::Clock::now();
  StatisticsManager manager(16, 10ms, [&] { return now; });
  now += 35ms;
  EXPECT_EQ(manager.duration_until_next_vsync(), 5ms) << "three whole intervals passed";
  now += 6ms;
  EXPECT_EQ(manager.duration_until_next_vsync(), 9ms) << "past the next vsync: the one after";
  StatisticsManager zero(16, 0ns);  // a zero interval must not hang
  EXPECT_LE(zero.duration_until_next_vsync(), 1ns);
}

// ---- bitrate -------------------------------------------------------------------------------------

ss::BitrateConfig constant(std::uint64_t mbps) {
  ss::BitrateConfig config;
  config.mode.value = ss::BitrateMode::ConstantMbps{mbps};
  return config;
}

ss::BitrateConfig adaptive(ss::BitrateModeAdaptive mode) {
  ss::BitrateConfig config;
  config.mode.value = ss::BitrateMode::Adaptive{mode};
  return config;
}

TEST(Bitrate, ConstantModeGivesParametersOnlyWhenSomethingChanged) {
  BitrateManager manager(256, 72.0f);
  auto first = manager.get_encoder_params(constant(30));
  ASSERT_TRUE(first);
  EXPECT_EQ(first->first.bitrate_bps, 30e6f);
  EXPECT_FLOAT_EQ(first->first.framerate, 72.0f);
  EXPECT_EQ(first->second.requested_bitrate_bps, 30e6f);
  EXPECT_FALSE(first->second.scaled_calculated_throughput_bps);
  EXPECT_FALSE(manager.get_encoder_params(constant(30)));
  EXPECT_TRUE(manager.get_encoder_params(constant(40)));
}

TEST(Bitrate, AdaptiveModeAndItsLimits) {
  ss::BitrateModeAdaptive mode;
  mode.saturation_multiplier = 0.95f;
  {
    BitrateManager manager(256, 72.0f);
    auto params = manager.get_encoder_params(adaptive(mode));
    ASSERT_TRUE(params);
    EXPECT_FLOAT_EQ(params->first.bitrate_bps, 76e6f);  // 0.95 × 400000 bits ÷ 5 ms
  }
  {
    ss::BitrateModeAdaptive with_min = mode;
    with_min.saturation_multiplier = 0.05f;  // 4 Mbps estimated
    with_min.min_throughput_mbps = 10;
    BitrateManager manager(256, 72.0f);
    auto params = manager.get_encoder_params(adaptive(with_min));
    ASSERT_TRUE(params);
    EXPECT_FLOAT_EQ(params->first.bitrate_bps, 10e6f);
    EXPECT_EQ(params->second.manual_min_throughput_bps, 10e6f);
  }
  {
    ss::BitrateModeAdaptive limited = mode;
    limited.encoder_latency_limiter = ss::EncoderLatencyLimiter{0.9f};
    BitrateManager manager(1, 72.0f);  // a window of one: the latest encoder latency is the average
    manager.report_frame_encoded(1ms, 14ms, 1000);
    auto params = manager.get_encoder_params(adaptive(limited));
    ASSERT_TRUE(params);
    EXPECT_NEAR(params->first.bitrate_bps, 76e6f * 0.9f / 1.008f, 1e3f);
  }
}

TEST(Bitrate, DecoderLimiterNeedsConsecutiveOversteps) {
  ss::BitrateModeAdaptive mode;
  mode.saturation_multiplier = 0.95f;
  mode.decoder_latency_limiter = ss::DecoderLatencyLimiter{10, 3, 0.5f};
  const auto config = adaptive(mode);
  BitrateManager manager(256, 72.0f);
  ASSERT_TRUE(manager.get_encoder_params(config));
  const auto over = 20ms, under = 5ms;
  for (auto decoder : {over, over, under, over, over})
    manager.report_frame_latencies(config.mode, 1ms, 5ms, decoder);
  EXPECT_EQ(manager.decoder_latency_limiter(), std::numeric_limits<float>::max());
  manager.report_frame_latencies(config.mode, 1ms, 0ns, over);  // no network time: ignored entirely
  EXPECT_EQ(manager.decoder_latency_limiter(), std::numeric_limits<float>::max());
  manager.report_frame_latencies(config.mode, 1ms, 5ms, over);  // the third in a row
  EXPECT_LT(manager.decoder_latency_limiter(), std::numeric_limits<float>::max());
  auto params = manager.get_encoder_params(config);  // at once, not after a second
  ASSERT_TRUE(params);
  EXPECT_EQ(params->second.decoder_latency_limiter_bps, manager.decoder_latency_limiter());
}

TEST(Bitrate, PendingFramesStayBoundedWhenTheHeadsetReportsNothing) {
  BitrateManager manager(256, 72.0f);
  for (int i = 0; i < 10000; ++i) manager.report_frame_encoded(std::chrono::milliseconds(i), 1ms, 100);
  EXPECT_LE(manager.pending_frame_count(), 1024u);
}

// ---- announced names ------------------------------------------------------------------------------

// The client list as a pass leaves it: AnnouncedClients' edits applied, as the handshake loop does.
class Announced : public ::testing::Test {
 protected:
  using Clock = AnnouncedClients::Clock;
  using Action = orvo_web_requests::ClientListAction;

  // One pass at `at` seconds after the start; the number of names left out.
  std::size_t pass(const std::map<std::string, orvo_net::IpAddress>& heard, double at,
                   bool auto_trust = false) {
    const auto now = start_ + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(at));
    auto decision = clients_.record(heard, manager_, auto_trust, now);
    edits_ = decision.edits.size();
    manager_.update_client_list(decision.edits);
    return decision.left_out;
  }
  static orvo_net::IpAddress address(int i) {
    return orvo_net::IpAddress::v4(10, 0, static_cast<std::uint8_t>(i / 250),
                                   static_cast<std::uint8_t>(1 + i % 250));
  }
  // `count` names, "<prefix>0"..., each from an address of its own (from `first`) or all from one.
  static std::map<std::string, orvo_net::IpAddress> names(const std::string& prefix, int count, int first,
                                                          bool one_address = false) {
    std::map<std::string, orvo_net::IpAddress> out;
    for (int i = 0; i < count; ++i)
      out[prefix + std::to_string(i)] = address(one_address ? first : first + i);
    return out;
  }
  bool listed(const std::string& name) const { return manager_.client_list().contains(name); }
  std::size_t trusted() const {
    return std::ranges::count_if(manager_.client_list(), [](const auto& e) { return e.second.trusted; });
  }

  orvo_server_io::ServerSessionManager manager_{std::nullopt};
  AnnouncedClients clients_;
  Clock::time_point start_ = Clock::now();
  std::size_t edits_ = 0;
};

TEST_F(Announced, OneAddressGetsOneEntryHoweverManyNamesItAnnounces) {
  EXPECT_EQ(pass(names("flood", 70, 1, true), 0), 69u);
  EXPECT_EQ(manager_.client_list().size(), 1u);
  // Heard again: nothing changes, nothing is saved.
  EXPECT_EQ(pass(names("flood", 70, 1, true), 1), 69u);
  EXPECT_EQ(edits_, 0u);
  // A headset whose two announcements carry two names keeps its first entry, pass after pass.
  EXPECT_EQ(pass({{"headset", address(7)}, {"headset.local.", address(7)}}, 2), 1u);
  EXPECT_EQ(pass({{"headset", address(7)}, {"headset.local.", address(7)}}, 9), 1u);
  EXPECT_TRUE(listed("headset"));
  EXPECT_EQ(edits_, 0u);
  // An address that went quiet may be another headset's now: the new name is added beside the
  // entry there, which stays while the list has room.
  EXPECT_EQ(pass({{"next", address(1)}}, 9), 0u);
  EXPECT_TRUE(listed("next"));
  EXPECT_TRUE(listed("flood0"));
  // And the address is busy again.
  EXPECT_EQ(pass({{"after-next", address(1)}}, 10), 1u);
}

TEST_F(Announced, AFullListMakesRoomByTheNameHeardLongestAgoOnceItWentQuiet) {
  // What nobody but an announcement made may give way; entries a person made or trusted never do.
  manager_.update_client_list("paired", Action{Action::AddIfMissing{{true, {}}}});
  manager_.update_client_list("manual", Action{Action::AddIfMissing{{false, {address(900)}}}});
  EXPECT_EQ(pass(names("early", 2, 100), 0), 0u);
  EXPECT_EQ(pass(names("flood", 70, 1), 1), 10u);
  EXPECT_EQ(manager_.client_list().size(), MAX_CLIENT_LIST_ENTRIES);
  // Every name announced recently: the newcomer waits.
  EXPECT_EQ(pass({{"newcomer", address(500)}}, 2), 1u);
  EXPECT_FALSE(listed("newcomer"));
  // Once the others went quiet, the one heard longest ago gives way.
  EXPECT_EQ(pass({{"newcomer", address(500)}}, 1 + ANNOUNCED_RECENTLY.count()), 0u);
  EXPECT_TRUE(listed("newcomer"));
  EXPECT_FALSE(listed("early0"));
  EXPECT_TRUE(listed("early1"));
  // 62 entries are quiet and give way; the last 8 names would replace names heard in the same pass.
  EXPECT_EQ(pass(names("late", 70, 200), 30), 8u);
  EXPECT_EQ(manager_.client_list().size(), MAX_CLIENT_LIST_ENTRIES);
  EXPECT_TRUE(listed("paired"));
  EXPECT_TRUE(listed("manual"));
  EXPECT_TRUE(listed("late0"));
  EXPECT_FALSE(listed("late9"));
}

TEST_F(Announced, TrustingEveryAnnouncedNameTrustsOneAtATime) {
  EXPECT_EQ(pass(names("flood", 70, 1), 0, true), 6u);
  EXPECT_EQ(trusted(), 1u);
  EXPECT_EQ(pass(names("flood", 70, 1), 1, true), 6u);
  EXPECT_EQ(trusted(), 1u);
  EXPECT_EQ(pass(names("flood", 70, 1), AUTO_TRUST_INTERVAL.count(), true), 6u);
  EXPECT_EQ(trusted(), 2u);
}

// ---- lock order ----------------------------------------------------------------------------------

// The README's table is the order a reader sees: the same locks, in the same order, as the code's.
TEST(LockOrder, TheReadmeTableListsTheOrderOfTheCode) {
  std::ifstream readme(SERVER_CORE_README);
  ASSERT_TRUE(readme) << SERVER_CORE_README;
  std::vector<std::string> listed;
  bool in_section = false;
  for (std::string line; std::getline(readme, line);) {
    if (line.starts_with("## ")) in_section = line == "## Lock order";
    static const std::regex row(R"(^\| *\d+ *\| *`([^`]+)` *\|.*)");
    std::smatch match;
    if (in_section && std::regex_match(line, match, row)) listed.push_back(match[1]);
  }
  std::vector<std::string> order;
  for (std::size_t rank = 1; rank <= LOCK_RANK_COUNT; ++rank)
    order.emplace_back(lock_rank_name(static_cast<LockRank>(rank)));
  EXPECT_EQ(listed, order);
}

TEST(LockOrderDeathTest, TakingTheSessionAfterTheVideoQueueEndsTheProcess) {
#ifdef NDEBUG
  GTEST_SKIP() << "the lock order is checked in debug builds";
#else
  auto [sender, receiver] = orvo::channel<ServerCoreEvent>();
  ConnectionContext context(std::move(sender), 16);
  {  // the one order: session first
    auto session = SESSION_MANAGER().read();
    auto queue = context.video_queue.lock();
  }
  EXPECT_DEATH(
      {
        auto queue = context.video_queue.lock();
        auto session = SESSION_MANAGER().read();
      },
      "lock order violated: taking SESSION_MANAGER while holding video_queue");
#endif
}

}  // namespace
}  // namespace orvo_server_core
