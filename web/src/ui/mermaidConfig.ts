// Settings of the diagram renderer and of the answer view's controls.

export const MERMAID_CONFIG = {
  theme: "dark",
  darkMode: true,
  fontFamily: '"Hanken Grotesk", ui-sans-serif, system-ui, -apple-system, BlinkMacSystemFont, "Segoe UI", sans-serif',
  fontSize: 16,
  flowchart: { useMaxWidth: false, wrappingWidth: 220 },
  sequence: { useMaxWidth: false },
  gantt: { useMaxWidth: false },
  class: { useMaxWidth: false },
  state: { useMaxWidth: false },
  er: { useMaxWidth: false },
  themeVariables: {
    background: "#131313",
    mainBkg: "#1a1a1a",
    secondBkg: "#242424",
    tertiaryColor: "#2e2e2e",
    primaryColor: "#202020",
    primaryTextColor: "#f5f5f5",
    primaryBorderColor: "#5f5f5f",
    lineColor: "#a3a3a3",
    textColor: "#f5f5f5",
    nodeTextColor: "#f5f5f5",
    edgeLabelBackground: "#131313",
    clusterBkg: "#171717",
    clusterBorder: "#4a4a4a",
  },
} as const;

/**
 * How strictly the renderer treats a diagram's text (model output): labels are SVG text, never
 * HTML, and the renderer's strict security level escapes markup and refuses click handlers.
 */
export const MERMAID_STRICT = {
  securityLevel: "strict",
  htmlLabels: false,
} as const;

export const MARKDOWN_CONTROLS = {
  table: true,
  code: true,
  mermaid: { download: true, copy: true, fullscreen: true, panZoom: false },
} as const;
