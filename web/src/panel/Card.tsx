import type { ReactNode } from "react";
import { useTranslation } from "react-i18next";

// One titled card of the panel's tabs; `onRefresh` adds the title's ↻ button.
export function Card({
  title,
  children,
  testId,
  id,
  className,
  onRefresh,
}: {
  title: ReactNode;
  children: ReactNode;
  testId: string;
  id?: string;
  className?: string;
  onRefresh?: () => void;
}) {
  const { t } = useTranslation();
  return (
    <div className={className ? `vk-card ${className}` : "vk-card"} data-testid={testId} id={id}>
      <div className="vk-card-title">
        {title}
        {onRefresh && (
          <button type="button" className="vk-icon-button" aria-label={t("settings:cpRefresh")} onClick={onRefresh}>
            ↻
          </button>
        )}
      </div>
      {children}
    </div>
  );
}

// The address and API key fields of a connection form.
export function UrlKeyFields({
  urlName,
  keyName,
  urlPlaceholder,
  url,
  apiKey,
  onUrl,
  onApiKey,
}: {
  urlName: string;
  keyName: string;
  urlPlaceholder: string;
  url: string;
  apiKey: string;
  onUrl: (value: string) => void;
  onApiKey: (value: string) => void;
}) {
  const { t } = useTranslation();
  return (
    <>
      <label className="vk-field">
        <span>{t("common:url")}</span>
        <input
          className="vk-input"
          name={urlName}
          placeholder={urlPlaceholder}
          value={url}
          onChange={(e) => onUrl(e.target.value)}
        />
      </label>
      <label className="vk-field">
        <span>{t("settings:apiKeyLabel")}</span>
        <input
          className="vk-input"
          name={keyName}
          type="password"
          autoComplete="off"
          placeholder={t("settings:enterApiKey")}
          value={apiKey}
          onChange={(e) => onApiKey(e.target.value)}
        />
      </label>
    </>
  );
}
