// The CI panel's repository card: the picker (searchable, by mode), and the chosen repository's
// mode, SSH host, provider and how it signs in.
import { useRef, useState } from "react";
import { useTranslation } from "react-i18next";
import type { SavedConnection } from "../../services/sshConnections";
import { type CiRepo, localAuthChip, matchesSearch, type OptionsResult } from "./ciRepos";
import { type CiProviderConfig, PROVIDER_LABELS } from "./ciTypes";

export function CiRepoCard({
  repos,
  repo,
  setSelectedKey,
  connections,
  sshHost,
  setSshHost,
  opts,
  config,
  ghState,
}: {
  repos: CiRepo[];
  repo: CiRepo | null;
  setSelectedKey(key: string): void;
  connections: SavedConnection[];
  sshHost: number | null;
  setSshHost(id: number | null): void;
  opts: OptionsResult;
  config: CiProviderConfig | undefined;
  ghState: "unknown" | "in" | "out";
}) {
  const { t } = useTranslation();
  const [search, setSearch] = useState("");
  const [pickerOpen, setPickerOpen] = useState(false);
  const pickerButton = useRef<HTMLButtonElement | null>(null);
  const filtered = repos.filter((r) => matchesSearch(r, search));
  const section = (mode: CiRepo["mode"], key: string) => {
    const list = filtered.filter((r) => r.mode === mode);
    return (
      <div data-section={mode}>
        <div className="vk-tool-muted">{t(key)}</div>
        {list.length === 0 && mode === "local" && <div className="vk-tool-muted">{t("ci:noRepos")}</div>}
        {list.map((r) => (
          <button
            key={r.key}
            type="button"
            data-repo={r.key}
            data-server-id={r.serverId ?? ""}
            className="vk-button vk-small vk-tool-pick"
            style={{ display: "block", width: "100%", textAlign: "start" }}
            onClick={() => {
              setSelectedKey(r.key);
              setPickerOpen(false);
              pickerButton.current?.focus();
            }}
          >
            {r.name} {r.provider && <span className="vk-tool-muted">{PROVIDER_LABELS[r.provider]}</span>}
          </button>
        ))}
      </div>
    );
  };
  const chip = opts.ok ? localAuthChip(opts.options, config !== undefined, ghState) : null;
  return (
    <div className="vk-tool-card">
      <button
        ref={pickerButton}
        type="button"
        className="vk-button vk-small vk-tool-pick"
        data-testid="ci-repo-picker"
        aria-expanded={pickerOpen}
        onClick={() => setPickerOpen((v) => !v)}
      >
        {repo ? repo.name : t("ci:selectRepo")}
      </button>
      {pickerOpen && (
        <div
          data-testid="ci-repo-list"
          onKeyDown={(e) => {
            if (e.key !== "Escape") return;
            e.stopPropagation();
            setPickerOpen(false);
            pickerButton.current?.focus();
          }}
        >
          <input
            className="vk-input"
            value={search}
            placeholder={t("ci:searchRepos")}
            onChange={(e) => setSearch(e.target.value)}
            autoFocus
          />
          {section("local", "ci:modeLocal")}
          {section("ssh", "ci:modeSsh")}
          {section("pandrel", "ci:modePandrell")}
        </div>
      )}
      {repo && (
        <div className="vk-tool-row">
          <span className="vk-tool-chip">{repo.mode}</span>
          {repo.mode === "ssh" && connections.find((c) => c.id === repo.sshConnId)?.name}
          {repo.mode === "ssh" && !repo.sshConnId && (
            <select value={sshHost ?? ""} onChange={(e) => setSshHost(Number(e.target.value) || null)}>
              <option value="">{t("ci:selectSshHost")}</option>
              {connections.map((c) => (
                <option key={c.id} value={c.id}>
                  {c.name} ({c.host})
                </option>
              ))}
            </select>
          )}
          {opts.ok && (
            <span className="vk-tool-muted">
              {PROVIDER_LABELS[opts.options.provider]}
              {config ? ` · ${config.name}` : ""}
            </span>
          )}
          {opts.ok && opts.options.mode === "pandrel" && <span className="vk-tool-chip">{t("ci:modePandrell")}</span>}
          {opts.ok && opts.options.mode === "ssh" && <span className="vk-tool-chip">{t("ci:modeSsh")}</span>}
          {opts.ok && chip === "gh" && <span className="vk-tool-chip">gh CLI</span>}
          {opts.ok && chip === "ghHint" && <span className="vk-tool-chip">{t("ci:ghHint")}</span>}
          {opts.ok && chip === "noConfig" && <span className="vk-tool-chip">{t("ci:noConfigForProvider")}</span>}
        </div>
      )}
      {!opts.ok && repo && (
        <div className="vk-tool-error" data-testid="ci-options-error">
          {t(opts.errorKey)}
        </div>
      )}
    </div>
  );
}
