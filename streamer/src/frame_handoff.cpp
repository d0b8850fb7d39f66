/*
 * Three bridge workers run once per pass. FrameHandoff takes the newest ready slot and either
 * submits it or counts it as dropped. HapticForwarder sends the engine the latest haptic request
 * whose sequence it has not yet forwarded. CheckingSink tallies submitted frames by whether they
 * match the eye size, and counts key-frame requests.
 */
#include "frame_handoff.hpp"

#include "orvo/common/frame_stamps.hpp"

namespace kyv::streamer {

using bridge::atomic;

void FrameHandoff::run_pass() {
  const auto slot = bridge::take_newest_ready_slot(bridge_);
  if (!slot) return;
  const bridge::KyvSlot& taken = bridge_.slots[*slot];
  const std::uint64_t sample_time = taken.sampleTime;
  orvo::frame_stamps::note(orvo::frame_stamps::Stage::handoff_taken, sample_time);
  const bool connected = atomic(bridge_.connected).load(std::memory_order_relaxed) != 0;
  // A missing headset and a repeated or older frame index both count as a drop. last_accepted_
  // starts at 0.
  if (!connected || !bridge::is_new_frame(last_accepted_, taken.frameIndex)) {
    bridge::count_dropped(bridge_);
  } else {
    last_accepted_ = taken.frameIndex;
    sink_.submit(taken);
  }
  bridge::release_slot(bridge_, *slot);
  orvo::frame_stamps::note(orvo::frame_stamps::Stage::handoff_done, sample_time);
}

void HapticForwarder::run_pass() {
  const auto read = bridge::read_new_haptic(bridge_, last_forwarded_);
  if (!read) return;
  api_.haptics(read->request.hand, read->request.durationNs, read->request.frequency,
               read->request.amplitude);
  // last_forwarded_ advances only after the engine call, and it is the sequence passed to
  // read_new_haptic on the next pass.
  last_forwarded_ = read->sequence;
}

void CheckingSink::submit(const bridge::KyvSlot& slot) {
  if (bridge::slot_matches_eye_size(slot, eye_size_)) {
    ++accepted_;
  } else {
    ++mismatched_;
  }
}

}  // namespace kyv::streamer
