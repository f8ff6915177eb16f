// The CI panel's trigger form: the branch, the workflow and its inputs (typed fields for GitHub
// and Gitea, one JSON line for the others), and the button that starts a run.
import type { Dispatch, SetStateAction } from "react";
import { useTranslation } from "react-i18next";
import type { CiProviderType, CiWorkflow, WorkflowInput } from "./ciTypes";

export function CiTriggerForm(p: {
  provider: CiProviderType;
  branches: string[];
  branch: string;
  setBranch(b: string): void;
  workflows: CiWorkflow[];
  workflowId: string;
  setWorkflowId(id: string): void;
  workflowError: string;
  workflow: CiWorkflow | null;
  inputs: WorkflowInput[];
  inputsLoading: boolean;
  values: Record<string, string | boolean>;
  setValues: Dispatch<SetStateAction<Record<string, string | boolean>>>;
  jsonInputs: string;
  setJsonInputs(s: string): void;
  onTrigger(): void;
}) {
  const { t } = useTranslation();
  const { branches, branch, setBranch, workflows, workflowId, setWorkflowId, workflowError, workflow } = p;
  const { inputs, inputsLoading, values, setValues, jsonInputs, setJsonInputs } = p;
  return (
    <div className="vk-tool-card" data-testid="ci-trigger-form">
      <label className="vk-tool-field">
        {t("ci:branch")}
        <select value={branch} onChange={(e) => setBranch(e.target.value)}>
          {branches.map((b) => (
            <option key={b} value={b}>
              {b}
            </option>
          ))}
        </select>
      </label>
      {["github", "gitea", "onedev"].includes(p.provider) && (
        <label className="vk-tool-field">
          {t("ci:workflow")}
          {workflows.length ? (
            <select value={workflowId} onChange={(e) => setWorkflowId(e.target.value)} data-testid="ci-workflow">
              {workflows.map((w) => (
                <option key={w.id} value={w.id}>
                  {w.name}
                </option>
              ))}
            </select>
          ) : (
            <span className="vk-tool-muted">
              {workflowError ? `${t("ci:workflowLoadError")}: ${workflowError}` : t("ci:noWorkflows")}
            </span>
          )}
        </label>
      )}
      {(p.provider === "github" || p.provider === "gitea") && workflow && (
        <div data-testid="ci-inputs">
          {inputsLoading ? (
            <span className="vk-tool-muted">{t("ci:inputsLoading")}</span>
          ) : inputs.length === 0 ? (
            <span className="vk-tool-muted">{t("ci:noInputs")}</span>
          ) : (
            inputs.map((i) => (
              <label key={i.name} className="vk-tool-field" data-input={i.name}>
                <span>
                  {i.name}
                  {i.required ? " *" : ""}
                  {i.description ? ` — ${i.description}` : ""}
                </span>
                {i.type === "boolean" ? (
                  <span className="vk-tool-row">
                    <input
                      type="checkbox"
                      checked={values[i.name] === true}
                      onChange={(e) => setValues((v) => ({ ...v, [i.name]: e.target.checked }))}
                    />
                    {values[i.name] === true ? "true" : "false"}
                  </span>
                ) : i.type === "choice" ? (
                  <select
                    value={String(values[i.name] ?? "")}
                    onChange={(e) => setValues((v) => ({ ...v, [i.name]: e.target.value }))}
                  >
                    {!i.required && <option value="">—</option>}
                    {i.options.map((o) => (
                      <option key={o} value={o}>
                        {o}
                      </option>
                    ))}
                  </select>
                ) : (
                  <input
                    type={i.type === "number" ? "number" : "text"}
                    value={String(values[i.name] ?? "")}
                    placeholder={i.description}
                    onChange={(e) => setValues((v) => ({ ...v, [i.name]: e.target.value }))}
                  />
                )}
              </label>
            ))
          )}
        </div>
      )}
      {["onedev", "gitlab", "bitbucket"].includes(p.provider) && (
        <input
          className="vk-input"
          value={jsonInputs}
          placeholder={t("ci:inputsPlaceholder")}
          onChange={(e) => setJsonInputs(e.target.value)}
        />
      )}
      <button type="button" className="vk-button" onClick={p.onTrigger}>
        {t("ci:trigger")}
      </button>
    </div>
  );
}
