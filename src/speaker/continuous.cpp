#include "speaker/continuous.h"

#include <algorithm>
#include <limits>

namespace pellaro {

ContinuousRecorder::ContinuousRecorder(std::uint32_t rate, std::uint64_t max_secs)
    : rate_(rate),
      max_samples_(rate != 0 && max_secs > std::numeric_limits<std::uint64_t>::max() / rate
                       ? std::numeric_limits<std::uint64_t>::max()
                       : max_secs * rate),
      block_(static_cast<std::size_t>(
          std::max<std::uint64_t>(1, std::min<std::uint64_t>(max_samples_, static_cast<std::uint64_t>(rate) * 10)))) {
}

ContinuousRecorder::Step ContinuousRecorder::append(float sample) {
  if (blocks_.empty() || blocks_.back().used == block_) {
    // The size is reserved but its pages are only touched as samples arrive.
    blocks_.push_back(Block{std::unique_ptr<float[]>(new float[block_]), 0});
  }
  Block& block = blocks_.back();
  block.data[block.used++] = sample;
  ++size_;
  Step step;
  // A block of ten seconds holds whole seconds only, so the last one is contiguous. A
  // block cut short by the maximum ends the recording before it could straddle.
  if (rate_ != 0 && size_ % rate_ == 0 && block.used >= rate_) {
    step.whole_second = true;
    step.second = std::span<const float>(block.data.get() + block.used - rate_, rate_);
  }
  step.reached_max = size_ >= max_samples_;
  return step;
}

std::span<const float> ContinuousRecorder::remainder() const {
  if (rate_ == 0 || blocks_.empty()) return {};
  const Block& block = blocks_.back();
  std::size_t rest = static_cast<std::size_t>(size_ % rate_);
  return std::span<const float>(block.data.get() + block.used - std::min(rest, block.used), std::min(rest, block.used));
}

std::vector<float> ContinuousRecorder::samples() const {
  std::vector<float> out;
  out.reserve(static_cast<std::size_t>(size_));
  for (const auto& block : blocks_) out.insert(out.end(), block.data.get(), block.data.get() + block.used);
  return out;
}

}  // namespace pellaro
