// The dialog that adds or edits one MCP server entry. Header and environment values are masked:
// they may hold keys, the panel's own among them.
import { useState } from "react";
import { useTranslation } from "react-i18next";
import { Modal } from "../ui/Modal";
import { editorFields, entryFromEditor, type KeyValueRow, type McpServerEntry, type Transport } from "./mcpPanel";

function Rows(p: {
  rows: KeyValueRow[];
  keyHolder: string;
  valueHolder: string;
  addLabel: string;
  onChange(rows: KeyValueRow[]): void;
  testId: string;
}) {
  return (
    <div className="vk-mcp-rows" data-testid={p.testId}>
      {p.rows.map((r, i) => (
        <div key={i} className="vk-mcp-row">
          <input
            className="vk-input"
            placeholder={p.keyHolder}
            value={r.key}
            onChange={(e) => p.onChange(p.rows.map((x, j) => (j === i ? { ...x, key: e.target.value } : x)))}
          />
          <span>=</span>
          <input
            className="vk-input"
            type="password"
            autoComplete="off"
            placeholder={p.valueHolder}
            value={r.value}
            onChange={(e) => p.onChange(p.rows.map((x, j) => (j === i ? { ...x, value: e.target.value } : x)))}
          />
          <button
            type="button"
            className="vk-icon-button"
            aria-label="×"
            onClick={() => p.onChange(p.rows.filter((_, j) => j !== i))}
          >
            ×
          </button>
        </div>
      ))}
      <button type="button" className="vk-button" onClick={() => p.onChange([...p.rows, { key: "", value: "" }])}>
        {p.addLabel}
      </button>
    </div>
  );
}

export function McpEditor({
  entry,
  onSave,
  onCancel,
}: {
  entry: McpServerEntry | null;
  onSave(entry: McpServerEntry): Promise<void>;
  onCancel(): void;
}) {
  const { t } = useTranslation();
  const [f, setF] = useState(() => editorFields(entry));
  const [saving, setSaving] = useState(false);
  const stdio = f.transportType === "stdio";
  const save = async () => {
    if (!f.name.trim() || saving) return;
    setSaving(true);
    try {
      await onSave(entryFromEditor(f, entry));
    } finally {
      setSaving(false);
    }
  };
  return (
    <Modal
      open
      width={440}
      title={entry ? t("mcp:editServer", "Edit MCP Server") : t("mcp:addServerTitle", "Add MCP Server")}
      onClose={onCancel}
      testId="mcp-editor"
      actions={
        <>
          <button type="button" className="vk-button" onClick={onCancel}>
            {t("common:cancel", "Cancel")}
          </button>
          <button
            type="button"
            className="vk-button primary vk-primary"
            disabled={!f.name.trim() || saving}
            onClick={() => void save()}
            data-testid="mcp-editor-save"
          >
            {saving ? t("mcp:saving", "Saving...") : t("common:save", "Save")}
          </button>
        </>
      }
    >
      <div className="vk-mcp-editor">
        <label className="vk-dialog-label">
          {t("mcp:name", "Name *")}
          <input
            className="vk-input"
            data-testid="mcp-name"
            placeholder="e.g. github"
            value={f.name}
            onChange={(e) => setF({ ...f, name: e.target.value })}
          />
        </label>
        <label className="vk-dialog-label">
          {t("mcp:displayName", "Display name")}
          <input
            className="vk-input"
            placeholder="e.g. GitHub MCP"
            value={f.displayName}
            onChange={(e) => setF({ ...f, displayName: e.target.value })}
          />
        </label>
        <label className="vk-dialog-label">
          {t("mcp:transport", "Transport")}
          <select
            className="vk-select"
            value={f.transportType}
            onChange={(e) => setF({ ...f, transportType: e.target.value as Transport })}
          >
            <option value="stdio">{t("mcp:stdio", "Stdio (Local)")}</option>
            <option value="sse">{t("mcp:sse", "SSE (Remote)")}</option>
            <option value="http">{t("mcp:http", "HTTP (Remote)")}</option>
          </select>
        </label>
        <button
          type="button"
          className="vk-button"
          aria-pressed={f.enabled}
          onClick={() => setF({ ...f, enabled: !f.enabled })}
        >
          {f.enabled ? t("mcp:enabled", "Enabled") : t("mcp:disabled", "Disabled")}
        </button>
        {stdio ? (
          <>
            <label className="vk-dialog-label">
              {t("mcp:command", "Command *")}
              <input
                className="vk-input"
                placeholder="e.g. npx"
                value={f.command}
                onChange={(e) => setF({ ...f, command: e.target.value })}
              />
            </label>
            <label className="vk-dialog-label">
              {t("mcp:arguments", "Arguments (comma-separated)")}
              <input
                className="vk-input"
                data-testid="mcp-arguments"
                placeholder="e.g. -y, @modelcontextprotocol/server-github"
                value={f.argumentsText}
                onChange={(e) => setF({ ...f, argumentsText: e.target.value })}
              />
            </label>
          </>
        ) : (
          <>
            <label className="vk-dialog-label">
              {t("mcp:url", "URL *")}
              <input
                className="vk-input"
                placeholder="e.g. https://mcp.example.com/mcp"
                value={f.url}
                onChange={(e) => setF({ ...f, url: e.target.value })}
              />
            </label>
            <div className="vk-dialog-label">{t("mcp:headers", "Headers")}</div>
            <Rows
              rows={f.headers}
              keyHolder="Header-Name"
              valueHolder={t("common:password", "Password")}
              addLabel={` ${t("mcp:addHeader", "Add Header")}`}
              onChange={(headers) => setF({ ...f, headers })}
              testId="mcp-headers"
            />
          </>
        )}
        <div className="vk-dialog-label">{t("mcp:environment", "Environment")}</div>
        <Rows
          rows={f.environment}
          keyHolder="KEY"
          valueHolder="value"
          addLabel={` ${t("mcp:add", "Add")}`}
          onChange={(environment) => setF({ ...f, environment })}
          testId="mcp-env"
        />
      </div>
    </Modal>
  );
}
