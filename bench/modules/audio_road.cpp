// The per-sample road of voice-activity capture on 10 minutes of 48 kHz speech-like audio:
// noise gate and VAD decision (VadSegmenter::push, one sample at a time, as the capture
// task calls it), resampling of every streamed hop to 16 kHz and its "frame" message
// text. Reported as seconds of audio per CPU second against real time. Then the
// resampler alone, hop by hop as the road calls it, against libsoxr's quick mode
// streaming the same samples.
#include <soxr.h>

#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "bench/modules/measure.h"
#include "speaker/vad.h"
#include "stt_streaming/wire.h"

namespace {

constexpr std::uint32_t kRate = 48'000;
constexpr double kSeconds = 600;
constexpr int kReps = 3;          // road passes
constexpr int kResampleReps = 7;  // resampler passes, each side

/// Talk and pauses: bursts of 2-9 s of voiced sound (harmonics of a wandering pitch,
/// syllable envelope, breath noise) separated by 1-4 s of room noise under the gate.
std::vector<float> speech_like_audio() {
  std::vector<float> out(static_cast<std::size_t>(kSeconds * kRate));
  std::mt19937 rng(11);
  std::normal_distribution<float> noise(0.f, 1.f);
  std::uniform_real_distribution<double> uniform(0, 1);
  std::size_t at = 0;
  double phase = 0;
  while (at < out.size()) {
    auto talk = static_cast<std::size_t>((2 + 7 * uniform(rng)) * kRate);
    double level = 0.05 + 0.2 * uniform(rng), f0 = 110 + 100 * uniform(rng);
    for (std::size_t i = 0; i < talk && at < out.size(); ++i, ++at) {
      double t = static_cast<double>(i) / kRate;
      double pitch = f0 * (1 + 0.08 * std::sin(2 * M_PI * 0.7 * t));
      phase += 2 * M_PI * pitch / kRate;
      double voiced =
          std::sin(phase) + 0.5 * std::sin(2 * phase) + 0.25 * std::sin(3 * phase) + 0.12 * std::sin(5 * phase);
      double syllable = 0.5 + 0.5 * std::sin(2 * M_PI * 4.3 * t);
      out[at] = static_cast<float>(level * syllable * voiced / 1.9) + 0.01f * static_cast<float>(level) * noise(rng);
    }
    auto pause = static_cast<std::size_t>((1 + 3 * uniform(rng)) * kRate);
    for (std::size_t i = 0; i < pause && at < out.size(); ++i, ++at) out[at] = 0.0005f * noise(rng);
  }
  return out;
}

struct RoadCounts {
  std::size_t segments = 0, closed = 0, frames = 0, message_bytes = 0;
};

/// One pass of the road over all samples; thread CPU seconds.
double road(const std::vector<float>& audio, RoadCounts& counts) {
  counts = {};
  const std::string session_id = "sess-0f3c9a6e-4d2b-4a51-9b7e-8e2f1c0d5a77-1b9e";
  double c0 = bench::thread_cpu_seconds();
  pellaro::VadSegmenter segmenter(pellaro::VadConfig{}, kRate);
  std::vector<pellaro::VadEvent> events;
  auto send = [&](const std::vector<float>& samples) {
    pellaro::AudioFrame frame{pellaro::resample_to_16khz_i16_le(samples, kRate)};
    std::string message = pellaro::encode_audio_frame_message(session_id, frame);
    ++counts.frames;
    counts.message_bytes += message.size();
  };
  for (float sample : audio) {
    segmenter.push(sample, events);
    for (auto& ev : events) {
      switch (ev.kind) {
        case pellaro::VadEvent::Kind::speech_start:
          ++counts.segments;
          if (!ev.samples.empty()) send(ev.samples);
          break;
        case pellaro::VadEvent::Kind::frame:
          send(ev.samples);
          break;
        default:
          ++counts.closed;
      }
    }
    events.clear();
  }
  return bench::thread_cpu_seconds() - c0;
}

/// The resampler as the road calls it: hop by hop; thread CPU seconds.
double ours_by_hop(const std::vector<float>& audio, std::size_t hop, std::size_t& out_samples) {
  out_samples = 0;
  double c0 = bench::thread_cpu_seconds();
  for (std::size_t at = 0; at < audio.size(); at += hop) {
    std::span<const float> part(audio.data() + at, std::min(hop, audio.size() - at));
    out_samples += pellaro::resample_to_16khz_i16_le(part, kRate).size() / 2;
  }
  return bench::thread_cpu_seconds() - c0;
}

/// libsoxr quick mode, float in, int16 out, one stream fed hop by hop then flushed.
double soxr_by_hop(const std::vector<float>& audio, std::size_t hop, std::size_t& out_samples) {
  out_samples = 0;
  double c0 = bench::thread_cpu_seconds();
  soxr_error_t error = nullptr;
  soxr_io_spec_t io = soxr_io_spec(SOXR_FLOAT32_I, SOXR_INT16_I);
  soxr_quality_spec_t quality = soxr_quality_spec(SOXR_QQ, 0);
  soxr_t soxr = soxr_create(kRate, 16000, 1, &error, &io, &quality, nullptr);
  if (error) {
    std::fprintf(stderr, "soxr_create: %s\n", error);
    std::exit(1);
  }
  std::vector<std::int16_t> out(hop);
  for (std::size_t at = 0; at <= audio.size(); at += hop) {
    const float* in = at < audio.size() ? audio.data() + at : nullptr;  // null: flush
    std::size_t len = at < audio.size() ? std::min(hop, audio.size() - at) : 0;
    std::size_t done_in = 0, done_out = 0;
    soxr_process(soxr, in, len, &done_in, out.data(), out.size(), &done_out);
    out_samples += done_out;
    bench::keep(out[0]);
  }
  soxr_delete(soxr);
  return bench::thread_cpu_seconds() - c0;
}

}  // namespace

int main() {
  const std::vector<float> audio = speech_like_audio();
  const std::size_t hop = pellaro::VadConfig{}.hop_size;

  RoadCounts counts;
  std::vector<double> road_cpu;
  for (int i = 0; i < kReps; ++i) road_cpu.push_back(road(audio, counts));
  const double road_s = bench::median(road_cpu);
  std::printf("[audio] road: %zu segments opened, %zu closed, %zu frames sent (%zu message bytes)\n", counts.segments,
              counts.closed, counts.frames, counts.message_bytes);
  bench::report("per-sample road (gate + VAD + resample + frame message), 48 kHz",
                "600 s of synthetic talk/pause audio, default VAD settings, VadSegmenter::push per sample, every "
                "streamed hop resampled and encoded; thread CPU, median of " +
                    std::to_string(kReps) + "; baseline = real time",
                "audio seconds per CPU second", kSeconds / road_s, "real time", 1.0, "s/s");

  // Alternating runs, so a busy machine weighs on both alike.
  std::vector<double> ours_hop, soxr_hop;
  std::size_t n_ours = 0, n_soxr = 0;
  for (int i = 0; i < kResampleReps; ++i) {
    ours_hop.push_back(ours_by_hop(audio, hop, n_ours));
    soxr_hop.push_back(soxr_by_hop(audio, hop, n_soxr));
  }
  std::printf("[audio] 16 kHz samples out: ours %zu, soxr %zu, exact %zu\n", n_ours, n_soxr, audio.size() / 3);
  bench::report("resample 48 kHz -> 16 kHz i16, hop by hop",
                "the same 600 s in hops of " + std::to_string(hop) +
                    " samples: resample_to_16khz_i16_le per hop vs one soxr stream (SOXR_QQ, f32 in, i16 out); thread "
                    "CPU, median of " +
                    std::to_string(kResampleReps) + " alternating runs",
                "resample_to_16khz_i16_le", kSeconds / bench::median(ours_hop), "libsoxr quick",
                kSeconds / bench::median(soxr_hop), "audio s/CPU s");
  return 0;
}
