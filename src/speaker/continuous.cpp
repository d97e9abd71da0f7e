#include "speaker/continuous.h"

#include <algorithm>
#include <limits>

namespace pellaro {

ContinuousRecorder::ContinuousRecorder(std::uint32_t rate, std::uint64_t max_secs)
    : rate_(rate),
      max_samples_(rate != 0 && max_secs > std::numeric_limits<std::uint64_t>::max() / rate
                       ? std::numeric_limits<std::uint64_t>::max()
                       : max_secs * rate),
      block_(std::max<std::uint64_t>(1, static_cast<std::uint64_t>(rate) * 10)) {
  recording_.reserve(static_cast<std::size_t>(std::min(max_samples_, block_)));
}

ContinuousRecorder::Step ContinuousRecorder::append(float sample) {
  if (recording_.size() == recording_.capacity()) {
    std::uint64_t want = std::min<std::uint64_t>(max_samples_, recording_.size() + block_);
    recording_.reserve(static_cast<std::size_t>(std::max<std::uint64_t>(want, recording_.size() + 1)));
  }
  recording_.push_back(sample);
  Step step;
  if (rate_ != 0 && recording_.size() % rate_ == 0) {
    step.whole_second = true;
    step.second = std::span<const float>(recording_).last(rate_);
  }
  step.reached_max = recording_.size() >= max_samples_;
  return step;
}

std::span<const float> ContinuousRecorder::remainder() const {
  if (rate_ == 0) return {};
  return std::span<const float>(recording_).last(recording_.size() % rate_);
}

}  // namespace pellaro
