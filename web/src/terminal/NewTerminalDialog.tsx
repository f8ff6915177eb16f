// The new-terminal dialog: where (this machine or a saved server), in which folder, and which
// agent CLI, if any, with its provider and model.
import { useEffect, useState } from "react";
import { useTranslation } from "react-i18next";
import { invoke } from "../frame/bridge";
import { Modal } from "../ui/Modal";
import { AGENT_CATALOG, agentInfo } from "../services/agentCatalog";
import { loadConnections, type SavedConnection } from "../services/sshConnections";

export interface LocalChoice {
  cwd: string;
  agent?: string;
  providerId?: string;
  modelId?: string;
}

export interface SshChoice {
  connection: SavedConnection;
  agent?: string;
  providerId?: string;
  modelId?: string;
}

interface FileEntry {
  name: string;
  path: string;
  is_dir: boolean;
}

export interface NewTerminalDialogProps {
  defaultDir?: string;
  localAvailable: boolean;
  onCreateLocal(choice: LocalChoice): void;
  onCreateSsh(choice: SshChoice): void;
  onClose(): void;
}

// Providers come from the control panel's provider list once that client exists; until then only
// the CLI's own configuration is offered.
interface Provider {
  provider: string;
  models: { id: string }[];
}

export function NewTerminalDialog(p: NewTerminalDialogProps) {
  const { t } = useTranslation();
  const [step, setStep] = useState(p.localAvailable ? 1 : 2);
  const [where, setWhere] = useState<"local" | "ssh">(p.localAvailable ? "local" : "ssh");
  const [dir, setDir] = useState("");
  const [agent, setAgent] = useState<string | undefined>(undefined);
  const [servers, setServers] = useState<SavedConnection[]>([]);
  const [server, setServer] = useState<number | null>(null);
  const [folders, setFolders] = useState<FileEntry[] | null>(null);
  const [foldersOpen, setFoldersOpen] = useState(false);
  const [providers] = useState<Provider[]>([]);
  const [providerId, setProviderId] = useState("");
  const [modelId, setModelId] = useState("");
  const placeholder = p.defaultDir || "~";
  const current = dir.trim() || p.defaultDir || "";

  useEffect(() => {
    if (where !== "ssh") return;
    loadConnections()
      .then(setServers)
      .catch(() => setServers([]));
  }, [where]);

  // The non-hidden subfolders of the folder typed so far.
  useEffect(() => {
    if (where !== "local" || step !== 2 || !current || current === "~") {
      setFolders([]);
      return;
    }
    let stale = false;
    setFolders(null);
    invoke<FileEntry[]>("read_dir", { path: current, recursive: false })
      .then((list) => {
        if (stale) return;
        const dirs = (Array.isArray(list) ? list : []).filter((e) => e.is_dir && !e.name.startsWith("."));
        setFolders(dirs.sort((a, b) => a.name.localeCompare(b.name)));
      })
      .catch(() => !stale && setFolders([]));
    return () => {
      stale = true;
    };
  }, [where, step, current]);

  const browse = async () => {
    try {
      const chosen = await invoke<string | null>("plugin:dialog|open", { directory: true, multiple: false });
      if (typeof chosen === "string" && chosen) setDir(chosen);
    } catch {
      // no dialog: the field stays as it is
    }
  };

  const create = () => {
    if (where === "local") {
      p.onCreateLocal({
        cwd: dir.trim() || p.defaultDir || "~",
        agent,
        providerId: providerId || undefined,
        modelId: modelId || undefined,
      });
    }
    const connection = servers.find((s) => s.id === server);
    if (where === "ssh" && connection) {
      p.onCreateSsh({ connection, agent, providerId: providerId || undefined, modelId: modelId || undefined });
    }
  };

  const chooseAgent = (key: string | undefined) => {
    setAgent(key);
    if (key) setStep(3);
  };

  const cliTools = (
    <div className="vk-dialog-field">
      <div className="vk-dialog-label">{t("settings:cliTools", "CLI Tools")}</div>
      <div className="vk-dialog-choices">
        <button
          type="button"
          className={agent === undefined ? "vk-button vk-chosen" : "vk-button"}
          onClick={() => chooseAgent(undefined)}
        >
          {t("terminal:defaultShell", "Default shell")}
        </button>
        {AGENT_CATALOG.map((a) => (
          <button
            key={a.key}
            type="button"
            className={agent === a.key ? "vk-button vk-chosen" : "vk-button"}
            onClick={() => chooseAgent(a.key)}
          >
            {a.name}
          </button>
        ))}
      </div>
    </div>
  );

  const models = providers.find((x) => x.provider === providerId)?.models ?? [];
  const canCreate = step === 3 || (step === 2 && (where === "local" || server !== null));

  const actions = (
    <>
      {step > 1 && (
        <button type="button" className="vk-button" onClick={() => setStep(step - 1)}>
          {t("terminal:back", "Back")}
        </button>
      )}
      <button type="button" className="vk-button" onClick={p.onClose}>
        {t("terminal:cancel", "Cancel")}
      </button>
      {canCreate && (
        <button type="button" className="vk-button primary vk-primary" onClick={create}>
          {t("terminal:create", "Create")}
        </button>
      )}
    </>
  );

  return (
    <Modal
      open
      title={t("terminal:newTerminal", "New Terminal")}
      width={520}
      onClose={p.onClose}
      actions={actions}
      testId="new-terminal-dialog"
    >
      <div className="vk-dialog">
        <div className="vk-dialog-step">{t("terminal:stepOf", { defaultValue: "Step {{n}} of 3", n: step })}</div>
        {step === 1 && (
          <div className="vk-dialog-choices vk-dialog-where">
            {p.localAvailable && (
              <button
                type="button"
                className="vk-button"
                onClick={() => {
                  setWhere("local");
                  setStep(2);
                }}
              >
                <strong>{t("statusbar:local", "Local")}</strong>
                <span>{t("statusbar:thisMachine", "This machine")}</span>
              </button>
            )}
            <button
              type="button"
              className="vk-button"
              onClick={() => {
                setWhere("ssh");
                setStep(2);
              }}
            >
              <strong>{t("sidebar:ssh", "SSH")}</strong>
              <span>{t("ssh:remoteServer", "Remote server")}</span>
            </button>
          </div>
        )}
        {step === 2 && where === "local" && (
          <>
            <div className="vk-dialog-field">
              <label className="vk-dialog-label" htmlFor="vk-new-term-dir">
                {t("ai:workingDirectory", "Working Directory")}
              </label>
              <div className="vk-dialog-row">
                <input
                  id="vk-new-term-dir"
                  className="vk-input"
                  value={dir}
                  placeholder={placeholder}
                  onChange={(e) => setDir(e.target.value)}
                />
                <button type="button" className="vk-button" onClick={() => void browse()}>
                  {t("terminal:browse", "Browse")}
                </button>
              </div>
              {folders === null && <div className="vk-dialog-note">{t("terminal:loading", "Loading...")}</div>}
              {folders !== null && folders.length > 0 && (
                <div className="vk-dialog-folders">
                  <button
                    type="button"
                    className="vk-button vk-dialog-link"
                    onClick={() => setFoldersOpen(!foldersOpen)}
                  >
                    {t("terminal:folders", { defaultValue: "Folders ({{n}})", n: folders.length })}
                  </button>
                  {foldersOpen &&
                    folders.map((f) => (
                      <button
                        key={f.path}
                        type="button"
                        className="vk-button vk-dialog-folder"
                        onClick={() => setDir(f.path)}
                      >
                        {f.name}
                      </button>
                    ))}
                </div>
              )}
            </div>
            {cliTools}
          </>
        )}
        {step === 2 && where === "ssh" && (
          <>
            <div className="vk-dialog-field">
              <label className="vk-dialog-label" htmlFor="vk-new-term-server">
                {t("terminal:server", "Server *")}
              </label>
              <select
                id="vk-new-term-server"
                className="vk-select"
                value={server ?? ""}
                onChange={(e) => setServer(e.target.value === "" ? null : Number(e.target.value))}
              >
                <option value="">
                  {servers.length === 0
                    ? t("terminal:noServersSaved", "No servers saved")
                    : t("terminal:selectServer", "Select server...")}
                </option>
                {servers.map((s) => (
                  <option key={s.id} value={s.id}>
                    {s.name} ({s.host})
                  </option>
                ))}
              </select>
            </div>
            {cliTools}
          </>
        )}
        {step === 3 && (
          <>
            <div className="vk-dialog-field">
              <div className="vk-dialog-label">{agentInfo(agent)?.name}</div>
              <label className="vk-dialog-label" htmlFor="vk-new-term-provider">
                {t("terminal:provider", "Provider")}
              </label>
              <select
                id="vk-new-term-provider"
                className="vk-select"
                value={providerId}
                onChange={(e) => (setProviderId(e.target.value), setModelId(""))}
              >
                <option value="">{t("terminal:defaultCliConfig", "Default (CLI config)")}</option>
                {providers.map((x) => (
                  <option key={x.provider} value={x.provider}>
                    {x.provider}
                  </option>
                ))}
              </select>
            </div>
            {providerId && (
              <div className="vk-dialog-field">
                <label className="vk-dialog-label" htmlFor="vk-new-term-model">
                  {t("terminal:model", "Model")}
                </label>
                <select
                  id="vk-new-term-model"
                  className="vk-select"
                  value={modelId}
                  onChange={(e) => setModelId(e.target.value)}
                >
                  <option value="">{t("terminal:defaultModel", "Default")}</option>
                  {models.map((m) => (
                    <option key={m.id} value={m.id}>
                      {m.id}
                    </option>
                  ))}
                </select>
              </div>
            )}
          </>
        )}
      </div>
    </Modal>
  );
}
