// Continuous recording as pure logic: raw samples are appended, every whole second of
// audio is reported (for progress and its transcription frame), and the maximum length
// is tracked. The buffer grows in blocks of ten seconds, never past the maximum.
#pragma once
#include <cstdint>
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
  const std::vector<float>& samples() const { return recording_; }
  std::uint64_t max_samples() const { return max_samples_; }
  std::uint32_t sample_rate() const { return rate_; }

 private:
  std::uint32_t rate_;
  std::uint64_t max_samples_;
  std::uint64_t block_;
  std::vector<float> recording_;
};

}  // namespace pellaro
