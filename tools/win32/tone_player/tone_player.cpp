// Plays a sine tone: kyv_tone_player <frequency Hz> <seconds> [<seconds of silence first>].
// 44.1 kHz, 16-bit stereo, through waveOut, in 50 ms buffers queued a few at a time as a game would;
// the leading silence keeps the output stream open but quiet. Exit code 0 when the whole tone
// was played, 1 on bad arguments, 2 when no output device opens.
#include <windows.h>
// After windows.h, which it builds on.
#include <mmsystem.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace {

constexpr DWORD kRate = 44100;
constexpr DWORD kBufferFrames = kRate / 20;
constexpr int kBuffers = 4;

}  // namespace

int main(int argc, char** argv) {
  const double frequency = argc > 2 ? std::atof(argv[1]) : 0;
  const double seconds = argc > 2 ? std::atof(argv[2]) : 0;
  const double silence = argc > 3 ? std::atof(argv[3]) : 0;
  if (frequency <= 0 || seconds <= 0 || silence < 0) {
    std::fprintf(stderr, "usage: kyv_tone_player <frequency Hz> <seconds> [<seconds of silence first>]\n");
    return 1;
  }

  WAVEFORMATEX format{};
  format.wFormatTag = WAVE_FORMAT_PCM;
  format.nChannels = 2;
  format.nSamplesPerSec = kRate;
  format.wBitsPerSample = 16;
  format.nBlockAlign = 4;
  format.nAvgBytesPerSec = kRate * 4;
  HANDLE done = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  HWAVEOUT out = nullptr;
  const MMRESULT opened =
      waveOutOpen(&out, WAVE_MAPPER, &format, reinterpret_cast<DWORD_PTR>(done), 0, CALLBACK_EVENT);
  if (opened != MMSYSERR_NOERROR) {
    std::fprintf(stderr, "waveOutOpen failed: %u\n", opened);
    return 2;
  }

  std::vector<std::vector<short>> samples(kBuffers, std::vector<short>(2 * kBufferFrames));
  std::vector<WAVEHDR> headers(kBuffers);
  const auto quiet = static_cast<unsigned long long>(silence * kRate);
  const auto total = quiet + static_cast<unsigned long long>(seconds * kRate);
  unsigned long long next = 0;
  // Fills buffer `i` with the next frames of the tone and queues it; false once the tone is over.
  auto queue = [&](int i) {
    if (next >= total) return false;
    const DWORD frames = static_cast<DWORD>(total - next < kBufferFrames ? total - next : kBufferFrames);
    for (DWORD f = 0; f < frames; ++f, ++next) {
      const auto v =
          next < quiet
              ? short{0}
              : static_cast<short>(12000 * std::sin(2 * 3.14159265358979 * frequency * next / kRate));
      samples[i][2 * f] = samples[i][2 * f + 1] = v;
    }
    WAVEHDR& h = headers[i];
    h = WAVEHDR{};
    h.lpData = reinterpret_cast<LPSTR>(samples[i].data());
    h.dwBufferLength = frames * 4;
    waveOutPrepareHeader(out, &h, sizeof h);
    waveOutWrite(out, &h, sizeof h);
    return true;
  };

  int queued = 0;
  for (int i = 0; i < kBuffers; ++i) queued += queue(i) ? 1 : 0;
  while (queued > 0) {
    WaitForSingleObject(done, 1000);
    for (int i = 0; i < kBuffers; ++i) {
      if (headers[i].dwFlags & WHDR_DONE) {
        waveOutUnprepareHeader(out, &headers[i], sizeof headers[i]);
        headers[i].dwFlags = 0;
        --queued;
        if (queue(i)) ++queued;
      }
    }
  }
  waveOutReset(out);
  for (auto& h : headers) {
    if (h.dwFlags & WHDR_PREPARED) waveOutUnprepareHeader(out, &h, sizeof h);
  }
  waveOutClose(out);
  CloseHandle(done);
  return 0;
}
