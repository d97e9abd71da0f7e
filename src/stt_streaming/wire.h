// Wire format of the transcription service: address, audio frames and control messages.
#pragma once
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "stt_streaming/session.h"

namespace pellaro {

/// The transcription WebSocket address for a backend base URL. Never fails.
std::string derive_stt_ws_url(std::string base);

/// Mono audio at any rate to 16 kHz signed 16-bit little-endian PCM. Never fails.
std::vector<std::uint8_t> resample_to_16khz_i16_le(std::span<const float> samples, std::uint32_t source_rate);

/// The complete "frame" message text for one frame.
std::string encode_audio_frame_message(const std::string& session_id, const AudioFrame& frame);

}  // namespace pellaro
