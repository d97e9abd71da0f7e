// What the local fake says about itself, so that nobody takes its canned answers and
// transcripts for a broken microphone or a broken model. scripts/run prints NOTICE once.

export const HOW_TO_USE_A_REAL_BACKEND =
  "To use a real backend, set VITE_API_BASE_URL in pellaro.env to its address (see README.md) and start Pellaro again with scripts/run.";

export const NOTICE =
  "Pellaro is running against its local test backend (tools/fake-backend), which does not answer questions " +
  "or transcribe speech: every answer and transcript is a fixed text saying so. " +
  HOW_TO_USE_A_REAL_BACKEND;

/** The two lanes of the answer to every unscripted question. */
export const CANNED_ANSWER = {
  fast: "This is Pellaro's local test backend: it does not answer questions. ",
  deep: HOW_TO_USE_A_REAL_BACKEND,
};

/** The transcript of every unscripted recording: nothing was transcribed. */
export const CANNED_TRANSCRIPT =
  "(Pellaro's local test backend does not transcribe speech: nothing you said was heard. " +
  HOW_TO_USE_A_REAL_BACKEND +
  ")";
