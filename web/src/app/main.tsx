// First: React's scheduler takes the page's setImmediate when its module runs.
import "./immediate";
import "@fontsource/hanken-grotesk/400.css";
import "@fontsource/hanken-grotesk/500.css";
import "@fontsource/hanken-grotesk/600.css";
import "@fontsource/hanken-grotesk/700.css";
import "@fontsource/jetbrains-mono/400.css";
import "@fontsource/jetbrains-mono/500.css";
import "@fontsource/jetbrains-mono/600.css";
import "../styles/index.css";
import { createRoot } from "react-dom/client";
import { getCurrentWindowLabel } from "../shell/bridge";
import { beginWindowStart, rootElementFor } from "./start";

const label = getCurrentWindowLabel();
beginWindowStart(label);
createRoot(document.getElementById("root")!).render(<>{rootElementFor(label)}</>);
