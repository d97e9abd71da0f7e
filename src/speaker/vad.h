// Voice-activity segmentation as pure, synchronous logic: raw samples in, segment events
// out. The capture task turns the events into page events, sessions and clips.
#pragma once
#include <cstdint>
#include <deque>
#include <span>
#include <vector>

#include "speaker/state.h"

namespace pellaro {

struct VadEvent {
  enum class Kind {
    speech_start,  // a segment opened; samples: its pre-roll (may be empty)
    frame,         // a hop of the open segment, noise-gated; samples: the hop
    accepted,      // closed by silence with enough speech; samples: the clip, trailing silence trimmed
    cut,           // closed by length on a speech hop; samples: the whole segment
    discarded,     // closed by silence with too little speech
  } kind;
  std::vector<float> samples;
};

class VadSegmenter {
 public:
  /// A hop_size of 0 is taken as 1: every sample is a hop, and the loop still waits for samples.
  VadSegmenter(const VadConfig& config, std::uint32_t sample_rate);

  /// One raw sample; when it completes a hop, that hop's events are appended to `out`.
  /// Inline: the capture task calls it for every sample, and a call per sample was a
  /// seventh of the segmenter's time.
  void push(float sample, std::vector<VadEvent>& out) {
    sample_queue_.push_back(sample);
    if (sample_queue_.size() < hop_size_) return;
    push_hop(sample_queue_, out);
    sample_queue_.clear();
  }
  /// One whole hop of raw samples (hop_size of them).
  void push_hop(std::span<const float> raw_hop, std::vector<VadEvent>& out);

  bool is_speaking() const { return is_speaking_; }
  std::uint64_t hop_size() const { return hop_size_; }
  std::uint64_t max_segment_samples() const { return max_segment_samples_; }
  std::size_t speech_samples() const { return speech_buffer_.size(); }

 private:
  void close(VadEvent::Kind kind, std::vector<VadEvent>& out);

  VadConfig config_;
  std::uint32_t rate_;
  std::uint64_t hop_size_;
  std::uint64_t pre_speech_capacity_;
  std::uint64_t max_segment_samples_;
  std::vector<float> sample_queue_;
  std::deque<float> pre_speech_buffer_;
  std::vector<float> speech_buffer_;
  bool is_speaking_ = false;
  std::uint64_t speech_chunk_count_ = 0;
  std::uint64_t silence_chunk_count_ = 0;
};

}  // namespace pellaro
