// The control panel's scheduled AI tasks, their templates and its cron jobs: the client the three
// views share, the body a new task sends, and the rules the views show by. Without a saved
// connection every operation quietly does nothing.
import {
  asEnvelope,
  panDrelRequest,
  panelSucceeded,
  readPanDrelConnection,
  type PanDrelRequestOptions,
} from "../../services/panDrel";

// A request on the saved connection; null when none is saved (nothing was sent).
export type PanelCall = (path: string, options?: PanDrelRequestOptions) => Promise<unknown | null>;

export const panelCallOnSavedConnection: PanelCall = async (path, options) => {
  const { url, apiKey } = await readPanDrelConnection();
  if (!url || !apiKey) return null;
  return panDrelRequest(url, apiKey, path, options);
};

export interface ScheduledTask {
  id: string | number;
  title: string;
  isActive: boolean;
  agentType: string;
  cronExpression: string;
  conversationIds: unknown[];
  lastRunAt: string | null;
  cronJobId?: string | number | null;
}

export interface TaskTemplate {
  id: string | number;
  title: string;
  description: string;
  systemPrompt: string;
  defaultAgentType: string;
  isSystem: boolean;
}

export interface TaskConversation {
  id: string | number;
  title: string;
  createdAt: string;
}

export interface CronJob {
  id: string | number;
  name: string;
  status: string;
  jobType: string;
  cronExpression: string;
  isSystemJob: boolean;
  successCount: number;
  executionCount: number;
  lastRunTime: string | null;
}

export const AGENT_CHOICES = [
  { value: "opencode", label: "OpenCode" },
  { value: "claude", label: "Claude" },
  { value: "copilot", label: "Copilot" },
] as const;

export const SCHEDULE_PRESETS = [
  { label: "Every Thu 1AM", cron: "0 1 * * 4" },
  { label: "Daily 3AM", cron: "0 3 * * *" },
  { label: "Weekly Mon 2AM", cron: "0 2 * * 1" },
  { label: "Every 6h", cron: "0 */6 * * *" },
] as const;

export const DEFAULT_CRON = "0 1 * * 4";

export const TASK_COLOURS = { active: "#a6e3a1", paused: "#f9e2af" } as const;

export function cronJobColour(status: string): string {
  switch (status) {
    case "Active":
      return "#a6e3a1";
    case "Running":
      return "#89b4fa";
    case "Failed":
      return "#f38ba8";
    case "Paused":
      return "#f9e2af";
    default:
      return "#585b70";
  }
}

export interface NewTaskForm {
  title: string;
  useTemplate: boolean;
  templateId: string;
  prompt: string;
  agentType: string;
  providerId: string;
  modelId: string;
  repositoryPath: string;
  cronExpression: string;
}

export interface ScheduledTaskCreate {
  title: string;
  templateId?: string | number;
  customPrompt?: string;
  agentType: string;
  providerId: string;
  modelId: string;
  repositoryPath: string;
  cronExpression: string;
  isActive: true;
}

// The body of a new task, or null when it may not be sent: no title, or neither a chosen
// template (with "Use Template" on) nor a prompt (with it off). The cron text goes as typed.
export function taskCreateBody(form: NewTaskForm, templates: readonly TaskTemplate[] = []): ScheduledTaskCreate | null {
  const title = form.title.trim();
  if (!title) return null;
  const base = {
    title,
    agentType: form.agentType || "opencode",
    providerId: form.providerId,
    modelId: form.modelId,
    repositoryPath: form.repositoryPath,
    cronExpression: form.cronExpression,
    isActive: true as const,
  };
  if (form.useTemplate) {
    if (!form.templateId) return null;
    // The select holds text; the panel's own id (a number, say) goes back as it came.
    const chosen = templates.find((t) => String(t.id) === form.templateId);
    return { ...base, templateId: chosen ? chosen.id : form.templateId };
  }
  if (!form.prompt.trim()) return null;
  return { ...base, customPrompt: form.prompt };
}

export interface TemplateForm {
  title: string;
  description: string;
  defaultAgentType: string;
  systemPrompt: string;
}

// A template is always saved as the user's own: the panel keeps its system templates itself.
export function templateBody(form: TemplateForm): (TemplateForm & { isSystem: false }) | null {
  if (!form.title.trim() || !form.systemPrompt.trim()) return null;
  return {
    title: form.title,
    description: form.description,
    systemPrompt: form.systemPrompt,
    defaultAgentType: form.defaultAgentType || "opencode",
    isSystem: false,
  };
}

const text = (v: unknown): string => (typeof v === "string" ? v : typeof v === "number" ? String(v) : "");

function record(raw: unknown): Record<string, unknown> | null {
  return typeof raw === "object" && raw !== null && !Array.isArray(raw) ? (raw as Record<string, unknown>) : null;
}

export function normalizeTask(raw: unknown): ScheduledTask | null {
  const r = record(raw);
  if (!r || (typeof r.id !== "string" && typeof r.id !== "number")) return null;
  const cron = r.cronJobId;
  return {
    id: r.id,
    title: text(r.title),
    isActive: r.isActive === true,
    agentType: text(r.agentType),
    cronExpression: text(r.cronExpression),
    conversationIds: Array.isArray(r.conversationIds) ? r.conversationIds : [],
    lastRunAt: typeof r.lastRunAt === "string" && r.lastRunAt ? r.lastRunAt : null,
    cronJobId: typeof cron === "string" || typeof cron === "number" ? cron : null,
  };
}

export function normalizeTemplate(raw: unknown): TaskTemplate | null {
  const r = record(raw);
  if (!r || (typeof r.id !== "string" && typeof r.id !== "number")) return null;
  return {
    id: r.id,
    title: text(r.title),
    description: text(r.description),
    systemPrompt: text(r.systemPrompt),
    defaultAgentType: text(r.defaultAgentType),
    isSystem: r.isSystem === true,
  };
}

export function normalizeCronJob(raw: unknown): CronJob | null {
  const r = record(raw);
  if (!r || (typeof r.id !== "string" && typeof r.id !== "number")) return null;
  const n = (v: unknown) => (typeof v === "number" && Number.isFinite(v) ? v : 0);
  return {
    id: r.id,
    name: text(r.name),
    status: text(r.status),
    jobType: text(r.jobType),
    cronExpression: text(r.cronExpression),
    isSystemJob: r.isSystemJob === true,
    successCount: n(r.successCount),
    executionCount: n(r.executionCount),
    lastRunTime: typeof r.lastRunTime === "string" && r.lastRunTime ? r.lastRunTime : null,
  };
}

const listFrom = <T>(value: unknown, normalize: (raw: unknown) => T | null): T[] =>
  Array.isArray(value) ? value.map(normalize).filter((v): v is T => v !== null) : [];

// A successful answer's `returnObject` list; null when the answer is no success (keep the old).
export function envelopeList<T>(answer: unknown, normalize: (raw: unknown) => T | null): T[] | null {
  if (!panelSucceeded(answer)) return null;
  return listFrom(asEnvelope(answer)!.returnObject, normalize);
}

// Cron jobs come one level deeper, in `returnObject.data`.
export function cronJobRows(answer: unknown): CronJob[] | null {
  if (!panelSucceeded(answer)) return null;
  const inner = record(asEnvelope(answer)!.returnObject);
  if (!inner || !Array.isArray(inner.data)) return null;
  return listFrom(inner.data, normalizeCronJob);
}

export const reportJobs = (jobs: readonly CronJob[]): CronJob[] => jobs.filter((j) => !j.isSystemJob);

// A paused job is resumed; any other is paused.
export const pauseOrResume = (job: CronJob): "pause" | "resume" => (job.status === "Paused" ? "resume" : "pause");

export interface DashboardCounts {
  total: number;
  active: number;
  running: number;
  failed: number;
  jobTypes: number;
}

export function dashboardCounts(jobs: readonly CronJob[]): DashboardCounts {
  const count = (status: string) => jobs.filter((j) => j.status === status).length;
  return {
    total: jobs.length,
    active: count("Active"),
    running: count("Running"),
    failed: count("Failed"),
    jobTypes: new Set(jobs.map((j) => j.jobType)).size,
  };
}

const enc = encodeURIComponent;

export const CRON_PATHS = {
  list: (pageSize: number) => `/api/v2/CronJob/GetAll?includeSystemJobs=false&page=1&pageSize=${pageSize}`,
  run: (id: string | number) => `/api/v2/CronJob/${enc(String(id))}/execute?triggeredBy=Tarnix`,
  pause: (id: string | number) => `/api/v2/CronJob/${enc(String(id))}/pause`,
  resume: (id: string | number) => `/api/v2/CronJob/${enc(String(id))}/resume`,
  remove: (id: string | number) => `/api/v2/CronJob/Delete/${enc(String(id))}`,
};

export interface ClientState {
  tasks: ScheduledTask[];
  templates: TaskTemplate[];
  loading: boolean;
}

export class ScheduledTasksClient {
  tasks: ScheduledTask[] = [];
  templates: TaskTemplate[] = [];
  loading = false;
  private listeners = new Set<(s: ClientState) => void>();

  constructor(private readonly call: PanelCall = panelCallOnSavedConnection) {}

  subscribe(listener: (s: ClientState) => void): () => void {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  }

  private changed(): void {
    const s = { tasks: this.tasks, templates: this.templates, loading: this.loading };
    for (const l of this.listeners) l(s);
  }

  async loadTasks(): Promise<void> {
    this.loading = true;
    this.changed();
    try {
      const list = envelopeList(await this.call("/api/v2/AIScheduledTask/GetAll"), normalizeTask);
      if (list) this.tasks = list;
    } catch {
      // the list keeps what it had
    } finally {
      this.loading = false;
      this.changed();
    }
  }

  async loadTemplates(): Promise<void> {
    try {
      const list = envelopeList(await this.call("/api/v2/AIScheduledTaskTemplate/GetAll"), normalizeTemplate);
      if (list) {
        this.templates = list;
        this.changed();
      }
    } catch {
      // the list keeps what it had
    }
  }

  async createTask(body: ScheduledTaskCreate): Promise<unknown | null> {
    const answer = await this.call("/api/v2/AIScheduledTask/Create", { method: "POST", body });
    if (panelSucceeded(answer)) await this.loadTasks();
    return answer;
  }

  async deleteTask(id: string | number): Promise<unknown | null> {
    return this.thenReload(
      await this.call(`/api/v2/AIScheduledTask/Delete?id=${enc(String(id))}`, { method: "DELETE" }),
      "tasks",
    );
  }

  async toggleTask(id: string | number): Promise<unknown | null> {
    return this.thenReload(
      await this.call(`/api/v2/AIScheduledTask/Toggle?id=${enc(String(id))}`, { method: "POST" }),
      "tasks",
    );
  }

  // A task the panel has not given a cron job cannot be run.
  async runNow(cronJobId: string | number | null | undefined): Promise<unknown | null> {
    if (cronJobId === null || cronJobId === undefined || cronJobId === "") return null;
    return this.thenReload(await this.call(CRON_PATHS.run(cronJobId), { method: "POST" }), "tasks");
  }

  async getConversations(taskId: string | number): Promise<TaskConversation[]> {
    try {
      const answer = await this.call(`/api/v2/AIScheduledTask/GetConversations?taskId=${enc(String(taskId))}`);
      return (
        envelopeList(answer, (raw) => {
          const r = record(raw);
          if (!r) return null;
          return {
            id: typeof r.id === "number" ? r.id : text(r.id),
            title: text(r.title),
            createdAt: text(r.createdAt),
          };
        }) ?? []
      );
    } catch {
      return [];
    }
  }

  async createTemplate(body: ReturnType<typeof templateBody>): Promise<unknown | null> {
    const answer = await this.call("/api/v2/AIScheduledTaskTemplate/Create", { method: "POST", body });
    if (panelSucceeded(answer)) await this.loadTemplates();
    return answer;
  }

  async updateTemplate(id: string | number, body: ReturnType<typeof templateBody>): Promise<unknown | null> {
    return this.thenReload(
      await this.call(`/api/v2/AIScheduledTaskTemplate/Update?id=${enc(String(id))}`, { method: "PUT", body }),
      "templates",
    );
  }

  async deleteTemplate(id: string | number): Promise<unknown | null> {
    return this.thenReload(
      await this.call(`/api/v2/AIScheduledTaskTemplate/Delete?id=${enc(String(id))}`, { method: "DELETE" }),
      "templates",
    );
  }

  private async thenReload(answer: unknown, what: "tasks" | "templates"): Promise<unknown> {
    if (what === "tasks") await this.loadTasks();
    else await this.loadTemplates();
    return answer;
  }
}

// Steps in order; each works on the text the one before left.
const FIXED_SPELLINGS = ["DeepSeek", "Kimi", "Gemma", "Claude", "OpenAI", "GPT", "GLM"];

export function prettyModelName(id: string): string {
  let s = id;
  s = s.replace(/^opencode-go\//, "").replace(/^opencode\//, "");
  s = s.replace(/:(\d+)b$/i, ":$1B");
  s = s.replace(/[-:]latest$/i, "");
  s = s.replace(/:cloud$/i, " (Cloud)");
  s = s.replace(/^gpt-/i, "GPT-").replace(/^glm-/i, "GLM-");
  s = s.replace(/-(?=\d)/g, "");
  s = s.replace(/[_-]/g, " ");
  s = s.replace(/(^|\s)(\S)/g, (_m, sp: string, c: string) => sp + c.toUpperCase());
  for (const word of FIXED_SPELLINGS) s = s.replace(new RegExp(`\\b${word}\\b`, "gi"), word);
  return s.trim();
}

export function formatWhen(iso: string | null, never: string): string {
  if (!iso) return never;
  const d = new Date(iso);
  return Number.isNaN(d.getTime()) ? never : d.toLocaleString();
}

// The providers the new-task dialog offers: those with models, each model by id, else name.
export interface ProviderChoice {
  name: string;
  models: string[];
}

export function providerChoices(raw: unknown): ProviderChoice[] {
  if (!Array.isArray(raw)) return [];
  const out: ProviderChoice[] = [];
  for (const p of raw) {
    const r = record(p);
    if (!r) continue;
    const name = text(r.provider) || text(r.name) || text(r.providerName);
    const models = (Array.isArray(r.Models) ? r.Models : Array.isArray(r.models) ? r.models : [])
      .map((m) => {
        const mr = record(m);
        return mr ? text(mr.id) || text(mr.name) : text(m);
      })
      .filter(Boolean);
    if (name && models.length > 0) out.push({ name, models });
  }
  return out;
}
