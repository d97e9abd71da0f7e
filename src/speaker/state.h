// Managed state of the system-audio capture.
#pragma once
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>

#include "shell/json.h"

namespace pellaro {

struct VadConfig {
  bool enabled = true;
  std::uint32_t hop_size = 1024;
  float sensitivity_rms = 0.012f;
  float peak_threshold = 0.035f;
  std::uint32_t silence_chunks = 45;
  std::uint32_t min_speech_chunks = 7;
  std::uint32_t pre_speech_chunks = 12;
  float noise_gate_threshold = 0.003f;
  std::uint32_t max_recording_duration_secs = 180;
};

/// Handle of the running capture task (defined by the capture module).
struct CaptureTask;

struct AudioState {
  std::shared_ptr<std::mutex> capture_task_mutex = std::make_shared<std::mutex>();
  std::shared_ptr<CaptureTask> capture_task;
  std::shared_ptr<std::mutex> vad_config_mutex = std::make_shared<std::mutex>();
  VadConfig vad_config;
  std::shared_ptr<std::mutex> is_capturing_mutex = std::make_shared<std::mutex>();
  bool is_capturing = false;
};

}  // namespace pellaro
