import { I18nextProvider } from "react-i18next";
import { i18n } from "../i18n";
import { Layout } from "../layout/Layout";

export function App() {
  return (
    <I18nextProvider i18n={i18n}>
      <div className="vk-frame">
        <Layout />
      </div>
    </I18nextProvider>
  );
}
