// Continuous recording as pure logic: raw samples are appended, every whole second of
// audio is reported (for progress and its transcription frame), and the maximum length
// is tracked. The samples live in blocks of ten seconds that are never moved or copied
// while recording, so an append never stalls the capture however long it runs; a whole
// second never straddles two blocks.
#pragma once
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

namespace pellaro {

class ContinuousRecorder {
 public:
  ContinuousRecorder(std::uint32_t sample_rate, std::uint64_t max_recording_duration_secs);

  struct Step {
    bool whole_second = false;      // the length just reached a multiple of the rate
    std::span<const float> second;  // then: the last second of raw samples
    bool reached_max = false;       // the length reached the maximum
  };
  Step append(float sample);

  /// The samples after the last whole second (the last, partial frame).
  std::span<const float> remainder() const;
  std::uint64_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  /// Every sample in one buffer: one copy, made when the recording is over.
  std::vector<float> samples() const;
  std::uint64_t max_samples() const { return max_samples_; }
  std::uint32_t sample_rate() const { return rate_; }
  /// Blocks allocated so far (each holds ten seconds, the last one possibly less).
  std::size_t blocks() const { return blocks_.size(); }

 private:
  struct Block {
    std::unique_ptr<float[]> data;
    std::size_t used = 0;
  };
  std::uint32_t rate_;
  std::uint64_t max_samples_;
  std::size_t block_;  // samples per block: ten seconds, and never more than the maximum
  std::vector<Block> blocks_;
  std::uint64_t size_ = 0;
};

}  // namespace pellaro
