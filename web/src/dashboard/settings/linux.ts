// What this desktop cannot do, said plainly on the settings pages.
export const NOT_SUPPORTED_ON_LINUX = "Not supported on Linux";
// X11 offers no way to keep a window out of another program's screen capture.
export const CAPTURE_HIDING_TITLE = "Hide windows from screen capture";
// With stealth on, only what really happens is named (never "hidden from view").
export const STEALTH_ON_LINUX_TEXT = "Stealth Mode is on: icon hidden, overlay kept above windows.";
