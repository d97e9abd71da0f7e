// The first screen's two faces. CSS loads a face only when a layout first needs it, and
// loading it decodes its file: the first screen's first layout took some 15 ms longer for that
// at a cold start, and with font-display: swap the page was first drawn in a fallback face,
// then laid out again (the sign-in window changing height) once the faces were ready. Loaded
// through the FontFace API at start, they are decoded while the page waits for its session,
// before the first render. (A <link rel="preload"> does not do it here: the web views keep no
// copy of what the app's scheme served, so the face would be fetched again when used.)
export const FIRST_SCREEN_FACES = ['400 1em "Hanken Grotesk"', '700 1em "Hanken Grotesk"'] as const;

export function loadFirstScreenFaces(fonts: Pick<FontFaceSet, "load"> | undefined = document.fonts): void {
  if (!fonts) return; // a document without the FontFace API draws in whatever face it has
  for (const face of FIRST_SCREEN_FACES)
    fonts.load(face).catch((error) => console.debug(`Failed to load the face ${face}:`, error));
}
