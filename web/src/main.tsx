import { StrictMode } from "react";
import { createRoot } from "react-dom/client";
import { bridge } from "./frame/bridge";
import { App } from "./layout/App";
import { installPageBridge } from "./frame/pageGlobal";
import "./index.css";
import "./theme/fonts.css";

// The transport takes its place while the page's script runs, before the document is complete:
// a receiver installed afterwards (a host's probe, an embedding) is then never replaced by the
// first command the interface happens to send.
bridge();
installPageBridge(window);

createRoot(document.getElementById("root")!).render(
  <StrictMode>
    <App />
  </StrictMode>,
);
