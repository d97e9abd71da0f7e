// The real platform services of this system (X11, PulseAudio, XDG autostart), for start-up.
#pragma once
#include "platform/platform.h"

namespace pellaro {

/// X11 panel hints, PulseAudio, X11 hot-key grabs on $DISPLAY, the X11 display service on
/// $DISPLAY (opened on first use and kept; a failure is not kept, so a display that
/// appears later works) and the XDG autostart entry.
platform::Platform real_platform();

}  // namespace pellaro
