// Windows test game for the loopback test: finds and loads the OpenXR runtime DLL the way the
// Khronos loader does (registry, manifest, library path), renders the loopback pattern with
// Direct3D 11 and ends each frame with the display time the streamer expects for it. Runs under
// Wine against a streamer in "--loopback-test".
//
// Usage: kyv_test_game.exe [--layout side-by-side|per-eye] [--format rgba|bgra]
//                          [--fault none|upside-down|red-blue-swapped|wrong-parity|
//                                   wrong-display-time|right-eye-blank] [--frames N] [--stamps PATH]
// With --stamps the game renders each frame for the runtime's predicted display time and writes, per
// frame, when it called xrWaitFrame, got its answer, called xrEndFrame and got its answer: lines
// "<stage> <sample time> <ns>" in the form of the engine's frame stamps (orvo/common/frame_stamps.hpp),
// on the performance counter, which Wine counts on the clock those stamps use. The sample time is the
// predicted display time less the runtime's 14 ms display offset.
// "--frames 0" renders until the game is ended. Started as the launcher starts the game (as
// "Kyv.exe" with the player's options "-vrmode OpenVR -screen-width 1280 ..."), the game ignores
// those and takes its own options from KYV_TEST_GAME_OPTIONS (separated by spaces), after the
// command line's.
// Environment: KYVVR_BRIDGE and KYVVR_EYE_SIZE as for any game. The runtime is the one registered
// under "HKLM\Software\Khronos\OpenXR\1" (see runtime_lookup.hpp).
//
// "--hold-desktop" (alone) only keeps the prefix's desktop up: it makes a hidden window, says
// "[test game] holding the desktop" and waits until it is ended; without a window it ends at once
// with 3. Wine closes a desktop shortly after its last program ended, and a program that comes as it
// closes may get no window, so no Direct3D adapter: tests hold the desktop with it while their
// programs run (kyv::test::WineDesktop).
// The last line on standard output, "[test game] ended with code N", is written once everything of
// the game has been released: on a loaded machine Wine sometimes kills the program's Unix side
// (SIGKILL) while it exits after that, and the line then tells how it ended.
//
// Exit codes: 0 all frames published; 1 usage; 2 no runtime registered, its DLL not loadable or
// negotiation failed; 3 an OpenXR or Direct3D call failed (the result is printed); 4 the streamer
// went away before the frames were published.

#include <d3d11.h>
#include <dxgi.h>
#include <windows.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "kyv/bridge_file.hpp"
#include "kyv/contract.hpp"
#include "openxr_includes.hpp"
#include "pattern.hpp"
#include "runtime_lookup.hpp"

namespace {

using kyv::test_game::Layout;
using kyv::test_game::Options;
using kyv::test_game::PixelOrder;

constexpr int kExitUsage = 1;
constexpr int kExitRuntime = 2;
constexpr int kExitCall = 3;
constexpr int kExitStreamerGone = 4;
// Frames left out of the steady frame rate: the first second at 72 Hz.
constexpr uint64_t kWarmUpFrames = 72;
// The runtime predicts a frame's display time as its tracking sample's time plus this.
constexpr XrTime kDisplayOffsetNs = 14'000'000;

using NegotiateFunction = XrResult(XRAPI_PTR*)(const XrNegotiateLoaderInfo*, XrNegotiateRuntimeRequest*);

// Entry points the game calls, fetched through xrGetInstanceProcAddr.
struct Xr {
  PFN_xrGetInstanceProcAddr getProcAddr = nullptr;
#define KYV_XR_FUNCTIONS(X)                                                                           \
  X(xrCreateInstance)                                                                                 \
  X(xrDestroyInstance)                                                                                \
  X(xrGetSystem)                                                                                      \
  X(xrGetD3D11GraphicsRequirementsKHR)                                                                \
  X(xrEnumerateViewConfigurationViews)                                                                \
  X(xrCreateSession)                                                                                  \
  X(xrDestroySession)                                                                                 \
  X(xrPollEvent)                                                                                      \
  X(xrBeginSession)                                                                                   \
  X(xrEndSession)                                                                                     \
  X(xrRequestExitSession)                                                                             \
  X(xrCreateReferenceSpace)                                                                           \
  X(xrDestroySpace)                                                                                   \
  X(xrCreateSwapchain) X(xrDestroySwapchain) X(xrEnumerateSwapchainImages) X(xrAcquireSwapchainImage) \
      X(xrWaitSwapchainImage) X(xrReleaseSwapchainImage) X(xrWaitFrame) X(xrBeginFrame) X(xrEndFrame) \
          X(xrLocateViews)
#define KYV_XR_MEMBER(name) PFN_##name name = nullptr;
  KYV_XR_FUNCTIONS(KYV_XR_MEMBER)
#undef KYV_XR_MEMBER
};

// A zeroed OpenXR structure of the given type.
template <class T>
T xr_struct(XrStructureType type) {
  T value{};
  value.type = type;
  return value;
}

[[nodiscard]] bool failed(XrResult result, const char* call) {
  if (XR_SUCCEEDED(result)) return false;
  std::fprintf(stderr, "[test game] %s failed: XrResult(%d)\n", call, static_cast<int>(result));
  return true;
}

// What the loader does with a runtime library: negotiate the interface, then take
// xrGetInstanceProcAddr from the runtime's answer.
bool load_runtime(Xr& xr) {
  const auto found = kyv::test_game::active_runtime_library();
  if (!found) {
    std::fprintf(stderr, "[test game] %s\n", found.error().c_str());
    return false;
  }
  const std::string& path = *found;
  HMODULE library = LoadLibraryA(path.c_str());
  if (!library) {
    std::fprintf(stderr, "[test game] cannot load %s (error %lu)\n", path.c_str(), GetLastError());
    return false;
  }
  auto negotiate = reinterpret_cast<NegotiateFunction>(
      reinterpret_cast<void*>(GetProcAddress(library, "xrNegotiateLoaderRuntimeInterface")));
  if (!negotiate) {
    std::fprintf(stderr, "[test game] %s exports no xrNegotiateLoaderRuntimeInterface\n", path.c_str());
    return false;
  }
  XrNegotiateLoaderInfo info{};
  info.structType = XR_LOADER_INTERFACE_STRUCT_LOADER_INFO;
  info.structVersion = 1;
  info.structSize = sizeof info;
  info.minInterfaceVersion = 1;
  info.maxInterfaceVersion = 1;
  info.minApiVersion = XR_MAKE_VERSION(1, 0, 0);
  info.maxApiVersion = XR_MAKE_VERSION(1, 0x3ff, 0xfff);
  XrNegotiateRuntimeRequest request{};
  request.structType = XR_LOADER_INTERFACE_STRUCT_RUNTIME_REQUEST;
  request.structVersion = 1;
  request.structSize = sizeof request;
  if (failed(negotiate(&info, &request), "xrNegotiateLoaderRuntimeInterface")) return false;
  if (request.runtimeInterfaceVersion != 1 || !request.getInstanceProcAddr) {
    std::fprintf(stderr, "[test game] negotiation gave interface %u without a usable entry\n",
                 request.runtimeInterfaceVersion);
    return false;
  }
  xr.getProcAddr = request.getInstanceProcAddr;
  return true;
}

bool resolve(Xr& xr, XrInstance instance) {
#define KYV_XR_RESOLVE(name)                                                                   \
  if (failed(xr.getProcAddr(instance, #name, reinterpret_cast<PFN_xrVoidFunction*>(&xr.name)), \
             "xrGetInstanceProcAddr(" #name ")"))                                              \
    return false;
  KYV_XR_FUNCTIONS(KYV_XR_RESOLVE)
#undef KYV_XR_RESOLVE
  return true;
}

// A texture of one colour, the size of a swapchain image, made once: the source of the GPU copies
// that paint a rectangle of that colour.
struct Solid {
  std::array<uint8_t, 4> bgra;
  ID3D11Texture2D* texture = nullptr;
};

// One swapchain, the images the runtime made for it, a render-target view of each and the solid
// colours painted into them.
struct Chain {
  XrSwapchain handle = XR_NULL_HANDLE;
  uint32_t width = 0;
  uint32_t height = 0;
  int eye = -1;  // -1: both eyes side by side
  DXGI_FORMAT format = DXGI_FORMAT_UNKNOWN;
  std::vector<ID3D11Texture2D*> images;
  std::vector<ID3D11RenderTargetView*> views;
  std::vector<Solid> solids;
};

class Game {
 public:
  explicit Game(const Options& options) : options_(options) {}
  ~Game() { teardown(); }

  int run() {
    if (!load_runtime(xr_)) return kExitRuntime;
    // Before the instance exists only xrCreateInstance is needed; the runtime answers every name.
    if (!resolve(xr_, XR_NULL_HANDLE)) return kExitRuntime;
    if (!create_instance() || !create_device() || !create_session() || !open_bridge() || !create_swapchains())
      return kExitCall;
    return frame_loop();
  }

 private:
  bool create_instance() {
    const char* extensions[] = {XR_KHR_D3D11_ENABLE_EXTENSION_NAME};
    auto info = xr_struct<XrInstanceCreateInfo>(XR_TYPE_INSTANCE_CREATE_INFO);
    std::snprintf(info.applicationInfo.applicationName, XR_MAX_APPLICATION_NAME_SIZE, "kyv test game");
    info.applicationInfo.apiVersion = XR_MAKE_VERSION(1, 0, 0);
    info.enabledExtensionCount = 1;
    info.enabledExtensionNames = extensions;
    if (failed(xr_.xrCreateInstance(&info, &instance_), "xrCreateInstance")) return false;
    auto system = xr_struct<XrSystemGetInfo>(XR_TYPE_SYSTEM_GET_INFO);
    system.formFactor = XR_FORM_FACTOR_HEAD_MOUNTED_DISPLAY;
    if (failed(xr_.xrGetSystem(instance_, &system, &system_), "xrGetSystem")) return false;
    XrViewConfigurationView views[2] = {xr_struct<XrViewConfigurationView>(XR_TYPE_VIEW_CONFIGURATION_VIEW),
                                        xr_struct<XrViewConfigurationView>(XR_TYPE_VIEW_CONFIGURATION_VIEW)};
    uint32_t count = 0;
    if (failed(xr_.xrEnumerateViewConfigurationViews(
                   instance_, system_, XR_VIEW_CONFIGURATION_TYPE_PRIMARY_STEREO, 2, &count, views),
               "xrEnumerateViewConfigurationViews"))
      return false;
    eye_size_ = views[0].recommendedImageRectWidth;
    return true;
  }

  bool create_device() {
    auto requirements = xr_struct<XrGraphicsRequirementsD3D11KHR>(XR_TYPE_GRAPHICS_REQUIREMENTS_D3D11_KHR);
    if (failed(xr_.xrGetD3D11GraphicsRequirementsKHR(instance_, system_, &requirements),
               "xrGetD3D11GraphicsRequirementsKHR"))
      return false;
    const D3D_FEATURE_LEVEL levels[] = {requirements.minFeatureLevel};
    HRESULT hr = D3D11CreateDevice(nullptr, D3D_DRIVER_TYPE_HARDWARE, nullptr, 0, levels, 1,
                                   D3D11_SDK_VERSION, &device_, nullptr, &context_);
    if (FAILED(hr)) {
      std::fprintf(stderr, "[test game] D3D11CreateDevice failed: 0x%08lx\n", static_cast<unsigned long>(hr));
      return false;
    }
    return true;
  }

  bool create_session() {
    auto binding = xr_struct<XrGraphicsBindingD3D11KHR>(XR_TYPE_GRAPHICS_BINDING_D3D11_KHR);
    binding.device = device_;
    auto info = xr_struct<XrSessionCreateInfo>(XR_TYPE_SESSION_CREATE_INFO);
    info.next = &binding;
    info.systemId = system_;
    if (failed(xr_.xrCreateSession(instance_, &info, &session_), "xrCreateSession")) return false;
    auto space = xr_struct<XrReferenceSpaceCreateInfo>(XR_TYPE_REFERENCE_SPACE_CREATE_INFO);
    space.referenceSpaceType = XR_REFERENCE_SPACE_TYPE_LOCAL;
    space.poseInReferenceSpace.orientation.w = 1;
    if (failed(xr_.xrCreateReferenceSpace(session_, &space, &space_), "xrCreateReferenceSpace")) return false;
    auto begin = xr_struct<XrSessionBeginInfo>(XR_TYPE_SESSION_BEGIN_INFO);
    begin.primaryViewConfigurationType = XR_VIEW_CONFIGURATION_TYPE_PRIMARY_STEREO;
    if (failed(xr_.xrBeginSession(session_, &begin), "xrBeginSession")) return false;
    session_running_ = true;
    return true;
  }

  // The game reads the bridge's published-frame count to learn the index the runtime will give its
  // next frame: a frame the runtime could not place is not counted, so the pattern does not shift.
  bool open_bridge() {
    char path[32768] = {};
    const DWORD n = GetEnvironmentVariableA(kyv::contract::kBridgeVariable, path, sizeof path);
    auto opened = kyv::bridge::BridgeFile::open(std::string(path, n < sizeof path ? n : 0));
    if (!opened) {
      std::fprintf(stderr, "[test game] cannot map the bridge at \"%s\"\n", path);
      return false;
    }
    bridge_.emplace(std::move(*opened));
    return true;
  }

  bool create_swapchain(uint32_t width, uint32_t height, int eye) {
    auto info = xr_struct<XrSwapchainCreateInfo>(XR_TYPE_SWAPCHAIN_CREATE_INFO);
    info.usageFlags = XR_SWAPCHAIN_USAGE_COLOR_ATTACHMENT_BIT | XR_SWAPCHAIN_USAGE_TRANSFER_DST_BIT;
    info.format =
        options_.order == PixelOrder::rgba ? DXGI_FORMAT_R8G8B8A8_UNORM : DXGI_FORMAT_B8G8R8A8_UNORM;
    info.sampleCount = 1;
    info.width = width;
    info.height = height;
    info.faceCount = 1;
    info.arraySize = 1;
    info.mipCount = 1;
    Chain chain{XR_NULL_HANDLE, width, height, eye, static_cast<DXGI_FORMAT>(info.format), {}, {}, {}};
    if (failed(xr_.xrCreateSwapchain(session_, &info, &chain.handle), "xrCreateSwapchain")) return false;
    chains_.push_back(chain);
    uint32_t count = 0;
    if (failed(xr_.xrEnumerateSwapchainImages(chain.handle, 0, &count, nullptr),
               "xrEnumerateSwapchainImages"))
      return false;
    std::vector images(count, xr_struct<XrSwapchainImageD3D11KHR>(XR_TYPE_SWAPCHAIN_IMAGE_D3D11_KHR));
    if (failed(xr_.xrEnumerateSwapchainImages(chain.handle, count, &count,
                                              reinterpret_cast<XrSwapchainImageBaseHeader*>(images.data())),
               "xrEnumerateSwapchainImages"))
      return false;
    for (const auto& image : images) {
      chains_.back().images.push_back(image.texture);
      ID3D11RenderTargetView* view = nullptr;
      const HRESULT hr = device_->CreateRenderTargetView(image.texture, nullptr, &view);
      if (FAILED(hr)) {
        std::fprintf(stderr, "[test game] CreateRenderTargetView failed: 0x%08lx\n",
                     static_cast<unsigned long>(hr));
        return false;
      }
      chains_.back().views.push_back(view);
    }
    for (const auto& colour : kyv::test_game::pattern_colours()) {
      if (!make_solid(chains_.back(), colour)) return false;
    }
    return true;
  }

  bool create_swapchains() {
    if (options_.layout == Layout::side_by_side) return create_swapchain(2 * eye_size_, eye_size_, -1);
    return create_swapchain(eye_size_, eye_size_, 0) && create_swapchain(eye_size_, eye_size_, 1);
  }

  bool render(Chain& chain, uint64_t index) {
    uint32_t image = 0;
    if (failed(xr_.xrAcquireSwapchainImage(chain.handle, nullptr, &image), "xrAcquireSwapchainImage"))
      return false;
    auto wait = xr_struct<XrSwapchainImageWaitInfo>(XR_TYPE_SWAPCHAIN_IMAGE_WAIT_INFO);
    wait.timeout = XR_INFINITE_DURATION;
    if (failed(xr_.xrWaitSwapchainImage(chain.handle, &wait), "xrWaitSwapchainImage")) return false;
    // The GPU paints the frame: a clear of the whole image, then copies of rectangles out of the
    // solid-colour textures (Wine's Direct3D 11 does not clear a rectangle: ClearView is a stub).
    const auto bands = kyv::test_game::pattern_bands(index, options_, chain.width, chain.height, chain.eye);
    for (const auto& band : bands) {
      if (&band == &bands.front()) {
        const float colour[4] = {band.bgra[2] / 255.0f, band.bgra[1] / 255.0f, band.bgra[0] / 255.0f,
                                 band.bgra[3] / 255.0f};
        context_->ClearRenderTargetView(chain.views.at(image), colour);
        continue;
      }
      ID3D11Texture2D* solid = solid_texture(chain, band.bgra);
      if (solid == nullptr) return false;
      const D3D11_BOX box{0, 0, 0, band.right - band.left, band.bottom - band.top, 1};
      context_->CopySubresourceRegion(chain.images.at(image), 0, band.left, band.top, 0, solid, 0, &box);
    }
    return !failed(xr_.xrReleaseSwapchainImage(chain.handle, nullptr), "xrReleaseSwapchainImage");
  }

  // The chain's solid texture of a colour (made with the chain).
  static ID3D11Texture2D* solid_texture(const Chain& chain, const std::array<uint8_t, 4>& bgra) {
    for (const Solid& solid : chain.solids) {
      if (solid.bgra == bgra) return solid.texture;
    }
    return nullptr;
  }

  // A texture of the chain's size and format holding one colour, made once.
  bool make_solid(Chain& chain, const std::array<uint8_t, 4>& bgra) {
    const bool rgba = kyv::bridge::is_rgba_format(chain.format);
    const std::array<uint8_t, 4> bytes =
        rgba ? std::array<uint8_t, 4>{bgra[2], bgra[1], bgra[0], bgra[3]} : bgra;
    std::vector<std::array<uint8_t, 4>> pixels(size_t{chain.width} * chain.height, bytes);
    D3D11_TEXTURE2D_DESC desc{};
    desc.Width = chain.width;
    desc.Height = chain.height;
    desc.MipLevels = 1;
    desc.ArraySize = 1;
    desc.Format = chain.format;
    desc.SampleDesc.Count = 1;
    desc.Usage = D3D11_USAGE_IMMUTABLE;
    desc.BindFlags = D3D11_BIND_SHADER_RESOURCE;
    const D3D11_SUBRESOURCE_DATA data{pixels.data(), chain.width * 4, 0};
    ID3D11Texture2D* texture = nullptr;
    const HRESULT hr = device_->CreateTexture2D(&desc, &data, &texture);
    if (FAILED(hr)) {
      std::fprintf(stderr, "[test game] CreateTexture2D failed: 0x%08lx\n", static_cast<unsigned long>(hr));
      return false;
    }
    chain.solids.push_back({bgra, texture});
    return true;
  }

  void drain_events() {
    auto event = xr_struct<XrEventDataBuffer>(XR_TYPE_EVENT_DATA_BUFFER);
    while (xr_.xrPollEvent(instance_, &event) == XR_SUCCESS)
      event = xr_struct<XrEventDataBuffer>(XR_TYPE_EVENT_DATA_BUFFER);
  }

  // Ends one frame with the pattern of `index`. Returns false on a failed call.
  bool submit(uint64_t index, XrTime display_time) {
    for (Chain& chain : chains_) {
      if (!render(chain, index)) return false;
    }
    auto state = xr_struct<XrViewState>(XR_TYPE_VIEW_STATE);
    XrView views[2] = {xr_struct<XrView>(XR_TYPE_VIEW), xr_struct<XrView>(XR_TYPE_VIEW)};
    auto locate = xr_struct<XrViewLocateInfo>(XR_TYPE_VIEW_LOCATE_INFO);
    locate.viewConfigurationType = XR_VIEW_CONFIGURATION_TYPE_PRIMARY_STEREO;
    locate.displayTime = display_time;
    locate.space = space_;
    uint32_t count = 0;
    if (failed(xr_.xrLocateViews(session_, &locate, &state, 2, &count, views), "xrLocateViews")) return false;

    XrCompositionLayerProjectionView projected[2] = {
        xr_struct<XrCompositionLayerProjectionView>(XR_TYPE_COMPOSITION_LAYER_PROJECTION_VIEW),
        xr_struct<XrCompositionLayerProjectionView>(XR_TYPE_COMPOSITION_LAYER_PROJECTION_VIEW)};
    for (int eye = 0; eye < 2; ++eye) {
      const bool shared = chains_.size() == 1;
      projected[eye].pose = views[eye].pose;
      projected[eye].fov = views[eye].fov;
      projected[eye].subImage.swapchain = chains_[shared ? 0 : eye].handle;
      projected[eye].subImage.imageRect.offset = {shared ? eye * static_cast<int32_t>(eye_size_) : 0, 0};
      projected[eye].subImage.imageRect.extent = {static_cast<int32_t>(eye_size_),
                                                  static_cast<int32_t>(eye_size_)};
    }
    auto layer = xr_struct<XrCompositionLayerProjection>(XR_TYPE_COMPOSITION_LAYER_PROJECTION);
    layer.space = space_;
    layer.viewCount = 2;
    layer.views = projected;
    const XrCompositionLayerBaseHeader* layers[] = {reinterpret_cast<XrCompositionLayerBaseHeader*>(&layer)};
    auto end = xr_struct<XrFrameEndInfo>(XR_TYPE_FRAME_END_INFO);
    end.displayTime = locate.displayTime;
    end.environmentBlendMode = XR_ENVIRONMENT_BLEND_MODE_OPAQUE;
    end.layerCount = 1;
    end.layers = layers;
    const auto start = std::chrono::steady_clock::now();
    render_end_ = counter_ns();
    const XrResult result = xr_.xrEndFrame(session_, &end);
    end_frame_end_ = counter_ns();
    end_frame_ms_.push_back(
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
    return !failed(result, "xrEndFrame");
  }

  int frame_loop() {
    using namespace std::chrono;
    const kyv::bridge::KyvBridge& bridge = bridge_->bridge();
    auto frames_written = [&] { return kyv::bridge::atomic(bridge.framesWritten).load(); };
    auto stopped = [&] { return kyv::bridge::atomic(bridge.stopped).load() != 0; };
    const auto loop_start = steady_clock::now();
    // A game with a frame limit gives up after a while, with room for a game that a busy machine
    // slows to a tenth of its pace; one without a limit renders until it is ended.
    const bool limited = options_.frames != 0;
    const auto deadline =
        loop_start + std::max<milliseconds>(seconds(50), milliseconds(options_.frames * 140));
    uint64_t published = 0;
    uint64_t frames = 0;
    auto steady_start = loop_start;
    while (!limited || published < options_.frames) {
      drain_events();
      if (stopped() || (limited && steady_clock::now() > deadline)) {
        std::fprintf(stderr, "[test game] the streamer went away after %llu frames\n",
                     static_cast<unsigned long long>(published));
        return kExitStreamerGone;
      }
      auto state = xr_struct<XrFrameState>(XR_TYPE_FRAME_STATE);
      const auto wait_start = steady_clock::now();
      const int64_t wait_start_ns = counter_ns();
      if (failed(xr_.xrWaitFrame(session_, nullptr, &state), "xrWaitFrame")) return kExitCall;
      const int64_t wait_end_ns = counter_ns();
      const auto work_start = steady_clock::now();
      if (failed(xr_.xrBeginFrame(session_, nullptr), "xrBeginFrame")) return kExitCall;
      if (!state.shouldRender) {
        auto end = xr_struct<XrFrameEndInfo>(XR_TYPE_FRAME_END_INFO);
        end.displayTime = state.predictedDisplayTime;
        end.environmentBlendMode = XR_ENVIRONMENT_BLEND_MODE_OPAQUE;
        if (failed(xr_.xrEndFrame(session_, &end), "xrEndFrame")) return kExitCall;
        continue;
      }
      const uint64_t before = frames_written();
      const bool stamping = !options_.stamps.empty();
      const XrTime display_time =
          stamping ? state.predictedDisplayTime
                   : static_cast<XrTime>(kyv::test_game::display_time_for(before + 1, options_.fault));
      if (!submit(before + 1, display_time)) return kExitCall;
      if (stamping && state.predictedDisplayTime > kDisplayOffsetNs) {
        const auto sample = static_cast<uint64_t>(state.predictedDisplayTime - kDisplayOffsetNs);
        stamps_.push_back({"wait_start", sample, wait_start_ns});
        stamps_.push_back({"wait_end", sample, wait_end_ns});
        stamps_.push_back({"render_end", sample, render_end_});
        stamps_.push_back({"end_frame_end", sample, end_frame_end_});
      }
      wait_ms_.push_back(duration<double, std::milli>(work_start - wait_start).count());
      work_ms_.push_back(duration<double, std::milli>(steady_clock::now() - work_start).count());
      if (++frames == kWarmUpFrames) steady_start = steady_clock::now();
      published = frames_written();
    }
    const auto loop_end = steady_clock::now();
    const double seconds_taken = duration<double>(loop_end - loop_start).count();
    std::printf("[test game] published %llu frames\n", static_cast<unsigned long long>(published));
    // The game's own pace: every frame it rendered and ended, over the wall time of its frame loop;
    // and the same once the first frames (device and driver warming up) are past.
    std::printf("[test game] rendered %llu frames in %.3f s: %.2f per second\n",
                static_cast<unsigned long long>(frames), seconds_taken,
                static_cast<double>(frames) / seconds_taken);
    if (frames > kWarmUpFrames) {
      std::printf(
          "[test game] after the first %llu frames: %.2f per second\n",
          static_cast<unsigned long long>(kWarmUpFrames),
          static_cast<double>(frames - kWarmUpFrames) / duration<double>(loop_end - steady_start).count());
    }
    // What the runtime's frame submission (read-back, scaling, copy into the bridge) cost per frame,
    // the whole frame's work from begin to end, and the time xrWaitFrame held the game back.
    print_ms("xrEndFrame", end_frame_ms_);
    print_ms("frame work", work_ms_);
    print_ms("xrWaitFrame", wait_ms_);
    write_stamps();
    // Stay attached until the streamer has encoded something (or stopped): it ends its run when the
    // runtime detaches after encoded frames, and detaching earlier would leave it waiting.
    const auto linger = steady_clock::now() + seconds(20);
    while (kyv::bridge::atomic(bridge.framesEncoded).load() == 0 && !stopped() &&
           steady_clock::now() < linger)
      std::this_thread::sleep_for(milliseconds(5));
    return 0;
  }

  // Nanoseconds of the performance counter.
  static int64_t counter_ns() {
    LARGE_INTEGER counter, frequency;
    QueryPerformanceCounter(&counter);
    QueryPerformanceFrequency(&frequency);
    return static_cast<int64_t>(static_cast<double>(counter.QuadPart) * 1e9 /
                                static_cast<double>(frequency.QuadPart));
  }

  void write_stamps() const {
    if (options_.stamps.empty()) return;
    std::FILE* file = std::fopen(options_.stamps.c_str(), "w");
    if (file == nullptr) {
      std::fprintf(stderr, "[test game] cannot write the stamps to %s\n", options_.stamps.c_str());
      return;
    }
    for (const Stamp& stamp : stamps_)
      std::fprintf(file, "%s %llu %lld\n", stamp.stage, static_cast<unsigned long long>(stamp.sample),
                   static_cast<long long>(stamp.at));
    std::fclose(file);
  }

  static void print_ms(const char* what, std::vector<double> values) {
    if (values.empty()) return;
    std::sort(values.begin(), values.end());
    double sum = 0;
    for (double v : values) sum += v;
    std::printf("[test game] %s ms: median %.3f p90 %.3f mean %.3f frames %zu\n", what,
                values[values.size() / 2], values[values.size() * 9 / 10],
                sum / static_cast<double>(values.size()), values.size());
  }

  void teardown() {
    for (Chain& chain : chains_) {
      for (ID3D11RenderTargetView* view : chain.views) view->Release();
      for (Solid& solid : chain.solids) solid.texture->Release();
      if (chain.handle) xr_.xrDestroySwapchain(chain.handle);
    }
    chains_.clear();
    if (space_) xr_.xrDestroySpace(space_);
    space_ = XR_NULL_HANDLE;
    if (session_) {
      if (session_running_) {
        xr_.xrRequestExitSession(session_);
        xr_.xrEndSession(session_);
      }
      xr_.xrDestroySession(session_);
      session_ = XR_NULL_HANDLE;
    }
    if (context_) context_->Release();
    if (device_) device_->Release();
    context_ = nullptr;
    device_ = nullptr;
    if (instance_) xr_.xrDestroyInstance(instance_);
    instance_ = XR_NULL_HANDLE;
  }

  Options options_;
  Xr xr_;
  XrInstance instance_ = XR_NULL_HANDLE;
  XrSystemId system_ = XR_NULL_SYSTEM_ID;
  XrSession session_ = XR_NULL_HANDLE;
  bool session_running_ = false;
  XrSpace space_ = XR_NULL_HANDLE;
  uint32_t eye_size_ = 0;
  ID3D11Device* device_ = nullptr;
  ID3D11DeviceContext* context_ = nullptr;
  std::optional<kyv::bridge::BridgeFile> bridge_;
  std::vector<Chain> chains_;
  // Wall times of each rendered frame: its xrEndFrame, its work from begin to end, its xrWaitFrame.
  std::vector<double> end_frame_ms_, work_ms_, wait_ms_;
  struct Stamp {
    const char* stage;
    uint64_t sample;
    int64_t at;
  };
  std::vector<Stamp> stamps_;
  int64_t render_end_ = 0, end_frame_end_ = 0;
};

}  // namespace

// Makes a hidden window and holds the desktop until ended. No second try in this process: a
// process whose Wine got a desktop without a display driver never gets a window; the test starts a
// new holder instead.
int hold_desktop() {
  const HWND window = CreateWindowExA(0, "STATIC", "kyv desktop holder", WS_OVERLAPPED, 0, 0, 1, 1, nullptr,
                                      nullptr, GetModuleHandleA(nullptr), nullptr);
  if (!window) {
    std::fprintf(stderr, "[test game] no window on the desktop: error %lu\n", GetLastError());
    return kExitCall;
  }
  std::printf("[test game] holding the desktop\n");
  std::fflush(stdout);
  for (MSG message; GetMessageA(&message, nullptr, 0, 0) > 0;) DispatchMessageA(&message);
  return 0;
}

int main(int argc, char** argv) {
  std::vector<std::string_view> args(argv + 1, argv + argc);
  if (args.size() == 1 && args[0] == "--hold-desktop") return hold_desktop();
  std::string own_options;
  if (const char* text = std::getenv("KYV_TEST_GAME_OPTIONS")) own_options = text;
  for (size_t start = 0; start < own_options.size();) {
    const size_t end = std::min(own_options.find(' ', start), own_options.size());
    if (end > start) args.push_back(std::string_view(own_options).substr(start, end - start));
    start = end + 1;
  }
  const auto options = kyv::test_game::parse_options(args);
  if (!options) {
    std::fprintf(
        stderr,
        "Usage: kyv_test_game.exe [--layout side-by-side|per-eye] [--format rgba|bgra] "
        "[--fault none|upside-down|red-blue-swapped|wrong-parity|wrong-display-time|right-eye-blank] "
        "[--frames N] [--stamps PATH] (also from KYV_TEST_GAME_OPTIONS)\n");
    return kExitUsage;
  }
  const int code = Game(*options).run();
  std::printf("[test game] ended with code %d\n", code);
  std::fflush(stdout);
  std::fflush(stderr);
  return code;
}
