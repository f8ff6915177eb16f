import { type ReactNode, useState } from "react";
import { useTranslation } from "react-i18next";
import { useDeviceInfo } from "../frame/device";
import {
  FONT_SIZE_FIELD_MAX,
  FONT_SIZE_FIELD_MIN,
  fontSizeFromField,
  LEFT_PANEL_MAX_WIDTH,
  LEFT_PANEL_MIN_WIDTH,
  leadingInteger,
  useUiStore,
} from "../frame/uiStore";
import { changeLanguage, LANGUAGES, type LanguageCode, normalizeLanguage } from "../i18n";
import { FONT_FAMILIES, type ThemeMode, useThemeStore } from "../theme/themeStore";
import { DEFAULT_FAMILY, findFamily, THEME_FAMILIES } from "../theme/themes";

function Card({ title, children }: { title: string; children: ReactNode }) {
  return (
    <div className="vk-card">
      <div className="vk-card-title">{title}</div>
      {children}
    </div>
  );
}

function Row({ label, description, children }: { label: string; description?: string; children: ReactNode }) {
  return (
    <label className="vk-setting-row">
      <span className="vk-setting-label">
        {label}
        {description && <span className="vk-setting-description">{description}</span>}
      </span>
      {children}
    </label>
  );
}

function Switch({ checked, onChange, name }: { checked: boolean; onChange(v: boolean): void; name: string }) {
  return (
    <input
      type="checkbox"
      role="switch"
      className="vk-switch"
      name={name}
      checked={checked}
      onChange={(e) => onChange(e.target.checked)}
    />
  );
}

// The font size applies when the field is committed (Enter, or leaving it), not at each
// keystroke: typing "18" would otherwise pass through 1 px. The field's arrows step within its
// bounds and apply at once. Escape puts back the size in use.
function FontSizeField({ value, onCommit }: { value: number; onCommit(size: number): void }) {
  const [draft, setDraft] = useState<string | null>(null);
  const commit = () => {
    if (draft === null) return;
    setDraft(null);
    onCommit(fontSizeFromField(draft));
  };
  return (
    <input
      className="vk-input vk-number"
      type="number"
      name="fontSize"
      min={FONT_SIZE_FIELD_MIN}
      max={FONT_SIZE_FIELD_MAX}
      value={draft ?? String(value)}
      onChange={(e) => {
        const stepped =
          (e.nativeEvent as InputEvent).inputType === "" || (e.nativeEvent as InputEvent).inputType === undefined;
        if (stepped && e.target.value !== "") {
          setDraft(null);
          onCommit(fontSizeFromField(e.target.value));
        } else {
          setDraft(e.target.value);
        }
      }}
      onBlur={commit}
      onKeyDown={(e) => {
        if (e.key === "Enter") commit();
        if (e.key === "Escape") setDraft(null);
      }}
    />
  );
}

export function GeneralTab() {
  const { t, i18n } = useTranslation();
  const device = useDeviceInfo();
  const ui = useUiStore();
  const themeName = useThemeStore((s) => s.themeName);
  // A stored alias or a family that no longer exists shows the family whose colours are in use.
  const shownFamily = findFamily(themeName)?.family ?? DEFAULT_FAMILY;
  const mode = useThemeStore((s) => s.mode);
  const language = normalizeLanguage(i18n.language);
  const modes: ThemeMode[] = ["dark", "light", "system"];
  const desktop = device.isDesktop;

  return (
    <div className="vk-general-tab" data-testid="general-tab">
      <Card title={t("settings:language")}>
        <Row label={t("settings:language")}>
          <select
            className="vk-select"
            name="language"
            value={language}
            onChange={(e) => void changeLanguage(e.target.value as LanguageCode)}
          >
            {LANGUAGES.map((l) => (
              <option key={l.code} value={l.code}>
                {l.name}
              </option>
            ))}
          </select>
        </Row>
      </Card>

      <Card title={t("settings:colorTheme")}>
        <Row label={t("settings:colorTheme")}>
          <select
            className="vk-select"
            name="theme"
            value={shownFamily}
            onChange={(e) => useThemeStore.getState().setTheme(e.target.value)}
          >
            {THEME_FAMILIES.map((f) => (
              <option key={f.family} value={f.family}>
                {f.family}
              </option>
            ))}
          </select>
        </Row>
        <div className="vk-setting-row">
          <span className="vk-setting-label">{t("settings:mode")}</span>
          <div className="vk-segmented" role="group" aria-label={t("settings:mode")}>
            {modes.map((m) => (
              <button
                type="button"
                key={m}
                data-mode={m}
                className={mode === m ? "active" : ""}
                aria-pressed={mode === m}
                onClick={() => useThemeStore.getState().setMode(m)}
              >
                {t(`settings:${m}`)}
              </button>
            ))}
          </div>
        </div>
      </Card>

      <Card title={t("sidebar:terminal")}>
        <Row label={t("settings:fontSize")}>
          <FontSizeField value={ui.fontSize} onCommit={ui.setFontSize} />
        </Row>
        {desktop && (
          <>
            <Row label={t("settings:fontFamily")}>
              <select
                className="vk-select"
                name="fontFamily"
                value={ui.fontFamily}
                onChange={(e) => ui.setFontFamily(e.target.value)}
              >
                {FONT_FAMILIES.map((f) => (
                  <option key={f.value} value={f.value}>
                    {f.label}
                  </option>
                ))}
              </select>
            </Row>
            <Row label={t("settings:cursorBlink")}>
              <Switch name="cursorBlink" checked={ui.cursorBlink} onChange={ui.setCursorBlink} />
            </Row>
            <Row label={t("settings:autoCloseOnEnd")} description={t("settings:autoCloseTerminal")}>
              <Switch name="autoCloseTerminal" checked={ui.autoCloseTerminal} onChange={ui.setAutoCloseTerminal} />
            </Row>
            <Row label={t("settings:countdownSeconds")}>
              <input
                className="vk-input vk-number"
                type="number"
                name="autoCloseTerminalDelay"
                min={1}
                max={120}
                value={ui.autoCloseTerminalDelay}
                onChange={(e) => ui.setAutoCloseTerminalDelay(leadingInteger(e.target.value, 15))}
              />
            </Row>
          </>
        )}
      </Card>

      {desktop && (
        <Card title={t("settings:layout")}>
          <Row label={t("settings:startWithLeftPanelClosed")}>
            <Switch
              name="startWithLeftPanelClosed"
              checked={ui.startWithLeftPanelClosed}
              onChange={ui.setStartWithLeftPanelClosed}
            />
          </Row>
          <Row label={t("settings:showExplorer")}>
            <Switch name="showExplorer" checked={ui.showExplorer} onChange={ui.setShowExplorer} />
          </Row>
          <Row label={t("settings:showSearch")}>
            <Switch name="showSearch" checked={ui.showSearch} onChange={ui.setShowSearch} />
          </Row>
          <Row label={t("settings:showReasoning")}>
            <Switch name="showReasoning" checked={ui.showReasoning} onChange={ui.setShowReasoning} />
          </Row>
          <Row label={t("settings:reasoningExpanded")}>
            <Switch name="reasoningExpanded" checked={ui.reasoningExpanded} onChange={ui.setReasoningExpanded} />
          </Row>
          <Row label={t("settings:leftPanelWidth")}>
            <span className="vk-slider">
              <input
                type="range"
                name="leftPanelWidth"
                min={LEFT_PANEL_MIN_WIDTH}
                max={LEFT_PANEL_MAX_WIDTH}
                value={ui.leftPanelWidth}
                onChange={(e) => ui.setLeftPanelWidth(Number(e.target.value))}
              />
              <span className="vk-slider-value">{ui.leftPanelWidth}px</span>
            </span>
          </Row>
        </Card>
      )}
    </div>
  );
}
