/*
 * Cuts a stream of raw samples into speech segments and reports them as events. Each hop is
 * noise-gated, then judged as speech or silence; the first speech hop opens a segment with the
 * buffered pre-roll in front, and a run of silence or too great a length closes it. The state is
 * plain members without a lock, so calls must come one at a time and in sample order.
 */
#include "speaker/vad.h"

#include <cmath>
#include <limits>

#include "speaker/wav.h"

namespace pellaro {

namespace {
std::uint64_t saturating_mul(std::uint64_t a, std::uint64_t b) {
  if (a != 0 && b > std::numeric_limits<std::uint64_t>::max() / a) return std::numeric_limits<std::uint64_t>::max();
  return a * b;
}
}  // namespace

// Limits are held in samples: the default pre-roll is 1024 * 12 = 12288, and the 30 s maximum is
// 1440000 at 48000 Hz. `hop_size_` must stay declared before `pre_speech_capacity_`, which is
// computed from it.
VadSegmenter::VadSegmenter(const VadConfig& config, std::uint32_t sample_rate)
    : config_(config),
      rate_(sample_rate),
      hop_size_(config.hop_size == 0 ? 1 : config.hop_size),
      pre_speech_capacity_(saturating_mul(hop_size_, config.pre_speech_chunks)),
      max_segment_samples_(static_cast<std::uint64_t>(sample_rate) * 30) {
  if (hop_size_ <= (1u << 20)) sample_queue_.reserve(hop_size_);
}

void VadSegmenter::push_hop(std::span<const float> raw_hop, std::vector<VadEvent>& out) {
  std::vector<float> hop = apply_noise_gate(raw_hop, config_.noise_gate_threshold);
  float sum = 0.0f, peak = 0.0f;
  for (float s : hop) {
    sum += s * s;
    peak = std::max(peak, std::fabs(s));
  }
  float rms = hop.empty() ? 0.0f : std::sqrt(sum / static_cast<float>(hop.size()));
  bool speech = rms > config_.sensitivity_rms || peak > config_.peak_threshold;

  if (!is_speaking_) {
    if (!speech) {
      pre_speech_buffer_.insert(pre_speech_buffer_.end(), hop.begin(), hop.end());
      // The oldest samples beyond the capacity go in one step, not one pop per sample.
      if (pre_speech_buffer_.size() > pre_speech_capacity_)
        pre_speech_buffer_.erase(pre_speech_buffer_.begin(),
                                 pre_speech_buffer_.end() - static_cast<std::ptrdiff_t>(pre_speech_capacity_));
      return;
    }
    is_speaking_ = true;
    speech_chunk_count_ = 0;
    speech_buffer_.assign(pre_speech_buffer_.begin(), pre_speech_buffer_.end());
    pre_speech_buffer_.clear();
    out.push_back({VadEvent::Kind::speech_start, speech_buffer_});
  }

  if (speech) {
    ++speech_chunk_count_;
    speech_buffer_.insert(speech_buffer_.end(), hop.begin(), hop.end());
    // Only unbroken silence closes a segment: with the default of 45, a speech hop after 44 silent
    // ones starts the count again.
    silence_chunk_count_ = 0;
    out.push_back({VadEvent::Kind::frame, std::move(hop)});
    if (speech_buffer_.size() > max_segment_samples_) close(VadEvent::Kind::cut, out);
  } else {
    ++silence_chunk_count_;
    speech_buffer_.insert(speech_buffer_.end(), hop.begin(), hop.end());
    out.push_back({VadEvent::Kind::frame, std::move(hop)});
    if (silence_chunk_count_ >= config_.silence_chunks) {
      bool accepted = speech_chunk_count_ >= config_.min_speech_chunks && !speech_buffer_.empty();
      close(accepted ? VadEvent::Kind::accepted : VadEvent::Kind::discarded, out);
    }
  }
}

void VadSegmenter::close(VadEvent::Kind kind, std::vector<VadEvent>& out) {
  if (kind == VadEvent::Kind::accepted) {
    // Keep 150 ms after the last speech hop.
    std::uint64_t trailing = saturating_mul(silence_chunk_count_, hop_size_);
    std::uint64_t keep = static_cast<std::uint64_t>(rate_) * 15 / 100;
    // 45 silent hops of 1024 at 48000 Hz make 46080 trailing samples, of which 7200 are kept and
    // 38880 cut.
    std::uint64_t cut = trailing > keep ? trailing - keep : 0;
    if (cut < speech_buffer_.size()) speech_buffer_.resize(speech_buffer_.size() - cut);
    out.push_back({kind, std::move(speech_buffer_)});
  } else if (kind == VadEvent::Kind::cut) {
    out.push_back({kind, std::move(speech_buffer_)});
  } else {
    out.push_back({kind, {}});
  }
  is_speaking_ = false;
  // A moved-from vector has unspecified contents, so it must be cleared before the next segment
  // uses it.
  speech_buffer_.clear();
  speech_chunk_count_ = 0;
  silence_chunk_count_ = 0;
}

}  // namespace pellaro
