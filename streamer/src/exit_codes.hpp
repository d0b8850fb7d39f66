#pragma once

namespace kyv::streamer {

// The streamer's exit codes; its parent tells the outcome of a run by them.
inline constexpr int kExitOk = 0;
inline constexpr int kExitUsage = 2;
inline constexpr int kExitEngineLoad = 3;
inline constexpr int kExitBridge = 4;
inline constexpr int kExitEncoder = 5;
inline constexpr int kExitSelfTest = 6;
inline constexpr int kExitEngineStart = 7;
inline constexpr int kExitEngineRequest = 8;

}  // namespace kyv::streamer
