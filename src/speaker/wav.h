// Speech clips: noise gate, level normalisation, and the mono 16-bit WAV file sent as
// base64 text in "speech-detected". All arithmetic in single precision.
#pragma once
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "shell/app.h"

namespace pellaro {

/// Downward expander: |s| < t becomes s * (|s|/t)^(1/3); everything else passes.
std::vector<float> apply_noise_gate(std::span<const float> samples, float threshold);
/// Gain towards `target_rms` (at most 10, none below rms 0.001) with a soft limit above 1.
std::vector<float> normalize_audio_level(std::span<const float> samples, float target_rms);

/// A complete WAV file: canonical 44-byte header, then the samples as 16-bit PCM.
std::vector<std::uint8_t> encode_wav_pcm16(std::uint32_t sample_rate, std::span<const float> samples);
/// Broadcasts "speech-detected" with the clip; the error text for a rate out of range or no samples.
std::optional<std::string> emit_speech_detected(shell::App& app, std::uint32_t sample_rate,
                                                std::span<const float> samples);

}  // namespace pellaro
