import { I18nextProvider } from "react-i18next";
import { i18n } from "../i18n";
import { Layout } from "./Layout";
import { SimulatorPreviewPanel } from "../tools/preview/SimulatorPreviewPanel";

// A device preview window shows the preview alone: it starts none of the main page's
// subscriptions, settings reads or checks.
export function isPreviewWindow(search: string): boolean {
  return new URLSearchParams(search).get("simpreview") === "1";
}

export function App() {
  const preview = isPreviewWindow(window.location.search);
  return (
    <I18nextProvider i18n={i18n}>
      <div className="vk-frame">
        {preview ? (
          <div className="vk-preview-window" data-testid="preview-window">
            <SimulatorPreviewPanel separateWindow />
          </div>
        ) : (
          <Layout />
        )}
      </div>
    </I18nextProvider>
  );
}
