// The repositories the CI panel offers and what each needs for a request: pure rules, with the
// readers of the workspaces, the control panel and the SSH hosts beside them.
import {
  type CiProviderConfig,
  type CiProviderType,
  type CiRequestOptions,
  type SshTarget,
  CI_PROVIDERS,
  PROVIDER_LABELS,
  defaultBaseUrl,
} from "./ciTypes";

export type RepoMode = "local" | "pandrel" | "ssh";

export interface CiRepo {
  key: string;
  name: string;
  owner: string;
  repo: string;
  provider: CiProviderType | null;
  mode: RepoMode;
  localPath?: string;
  serverId?: number | string;
  sshConnId?: number;
  remotePath?: string;
  defaultBranch: string;
}

// The provider a remote URL names, by the public hosts' names and the words of self-hosted ones.
export function providerFromUrl(url: string): CiProviderType | null {
  const u = url.toLowerCase();
  if (u.includes("github.com")) return "github";
  if (u.includes("gitlab.com") || u.includes("/gitlab")) return "gitlab";
  if (u.includes("gitea")) return "gitea";
  if (u.includes("onedev")) return "onedev";
  if (u.includes("bitbucket.org") || u.includes("bitbucket")) return "bitbucket";
  return null;
}

export function providerFromPanelText(text: unknown): CiProviderType | null {
  if (typeof text !== "string") return null;
  const t = text.toLowerCase();
  return CI_PROVIDERS.find((p) => t.includes(p)) ?? null;
}

// "git@host:acme/app.git" and "https://host/acme/app" both end in owner and repository.
export function ownerRepoFromUrl(url: string): { owner: string; repo: string } | null {
  const parts = url
    .trim()
    .replace(/\.git$/, "")
    .split(/[/:]/)
    .filter(Boolean);
  if (parts.length < 2) return null;
  return { owner: parts[parts.length - 2], repo: parts[parts.length - 1] };
}

export function splitOwnerRepo(name: string): { owner: string; repo: string } {
  const m = /^([^/\s]+)\/([^/\s]+)$/.exec(name.trim());
  return m ? { owner: m[1], repo: m[2] } : { owner: "", repo: "" };
}

export function lastSegment(path: string): string {
  const parts = path.split("/").filter(Boolean);
  return parts[parts.length - 1] ?? path;
}

function dirname(path: string): string {
  const i = path.lastIndexOf("/");
  return i <= 0 ? "/" : path.slice(0, i);
}

function joinPath(dir: string, rel: string): string {
  const parts = `${dir}/${rel}`.split("/");
  const out: string[] = [];
  for (const p of parts) {
    if (p === "" || p === ".") continue;
    if (p === "..") out.pop();
    else out.push(p);
  }
  return `/${out.join("/")}`;
}

// Every folder of the saved workspaces: the workspace file's own folder and each of its folders.
export function workspaceFolders(workspaces: unknown): string[] {
  if (!Array.isArray(workspaces)) return [];
  const out: string[] = [];
  for (const w of workspaces) {
    if (typeof w !== "object" || w === null) continue;
    const ws = w as { path?: unknown; folders?: unknown };
    if (typeof ws.path !== "string" || ws.path === "") continue;
    const base = dirname(ws.path);
    out.push(base);
    for (const f of Array.isArray(ws.folders) ? ws.folders : []) {
      if (typeof f !== "object" || f === null) continue;
      const ff = f as { path?: unknown; resolved_path?: unknown };
      const p =
        typeof ff.resolved_path === "string" && ff.resolved_path
          ? ff.resolved_path
          : typeof ff.path === "string"
            ? ff.path
            : "";
      if (!p) continue;
      out.push(p.startsWith("/") ? p : joinPath(base, p));
    }
  }
  return [...new Set(out)];
}

export function panelRepoEntry(raw: unknown): CiRepo | null {
  if (typeof raw !== "object" || raw === null) return null;
  const r = raw as Record<string, unknown>;
  const name = typeof r.name === "string" ? r.name : "";
  if (!name) return null;
  const slash = name.indexOf("/");
  const owner = typeof r.owner === "string" && r.owner ? r.owner : slash > 0 ? name.slice(0, slash) : "";
  const repo = typeof r.shortName === "string" && r.shortName ? r.shortName : slash > 0 ? name.slice(slash + 1) : name;
  const serverId =
    typeof r.serverConfigurationId === "number" || typeof r.serverConfigurationId === "string"
      ? r.serverConfigurationId
      : undefined;
  const path = typeof r.path === "string" ? r.path : "";
  return {
    key: `pandrel:${serverId ?? ""}:${path || name}`,
    name,
    owner,
    repo,
    provider: providerFromPanelText(r.provider),
    mode: "pandrel",
    localPath: path || undefined,
    serverId,
    defaultBranch: typeof r.defaultBranch === "string" && r.defaultBranch ? r.defaultBranch : "main",
  };
}

// Entries of one mode and owner/repo, or of one key, are one: the first keeps its fields and
// gains what it lacked from the others.
export function mergeRepos(list: CiRepo[]): CiRepo[] {
  const out: CiRepo[] = [];
  for (const r of list) {
    const slug = r.owner && r.repo ? `${r.mode}:${r.owner}/${r.repo}`.toLowerCase() : null;
    const same = out.find(
      (x) =>
        x.key === r.key ||
        (slug !== null && x.owner && x.repo && `${x.mode}:${x.owner}/${x.repo}`.toLowerCase() === slug),
    );
    if (!same) {
      out.push({ ...r });
      continue;
    }
    same.localPath ??= r.localPath;
    same.serverId ??= r.serverId;
    same.provider ??= r.provider;
    if (!same.defaultBranch) same.defaultBranch = r.defaultBranch;
  }
  return out;
}

// A repository known to the control panel lends its server to the same repository seen here.
export function linkServerIds(list: CiRepo[]): CiRepo[] {
  const panel = list.filter((r) => r.mode === "pandrel" && r.serverId !== undefined);
  return list.map((r) => {
    if (r.mode === "pandrel" || !r.owner || !r.repo || r.serverId !== undefined) return r;
    const hit = panel.find(
      (p) => p.owner.toLowerCase() === r.owner.toLowerCase() && p.repo.toLowerCase() === r.repo.toLowerCase(),
    );
    return hit ? { ...r, serverId: hit.serverId } : r;
  });
}

export type OptionsResult = { ok: true; options: CiRequestOptions } | { ok: false; errorKey: string; text: string };

const fail = (errorKey: string, text: string): OptionsResult => ({ ok: false, errorKey, text });

export function defaultConfig(provider: CiProviderType): CiProviderConfig {
  return { id: provider, name: PROVIDER_LABELS[provider], baseUrl: defaultBaseUrl(provider) };
}

export function configFor(provider: CiProviderType, configs: CiProviderConfig[]): CiProviderConfig | null {
  return configs.find((c) => c.id === provider) ?? null;
}

export function requestOptions(repo: CiRepo | null, configs: CiProviderConfig[], ssh: SshTarget | null): OptionsResult {
  if (!repo) return fail("ci:selectRepo", "Select a repository");
  if (!repo.owner || !repo.repo) return fail("ci:invalidRepo", "Could not determine owner/repo");
  const base = { owner: repo.owner, repo: repo.repo, serverId: repo.serverId ?? null };
  if (repo.mode === "pandrel") {
    if (repo.serverId === undefined) return fail("ci:noPandrellServer", "Repository is not linked to a Pandrel server");
    const provider = repo.provider ?? "github";
    return {
      ok: true,
      options: { ...base, mode: "pandrel", provider, config: configFor(provider, configs) ?? defaultConfig(provider) },
    };
  }
  if (repo.mode === "ssh" && !repo.provider && repo.serverId !== undefined) {
    return {
      ok: true,
      options: {
        ...base,
        mode: "pandrel",
        provider: "github",
        config: configFor("github", configs) ?? defaultConfig("github"),
      },
    };
  }
  if (!repo.provider) return fail("ci:noProvider", "Provider could not be detected");
  const config = configFor(repo.provider, configs) ?? defaultConfig(repo.provider);
  if (repo.mode === "ssh") {
    if (!ssh) return fail("ci:selectSshHost", "Select SSH host");
    // Without a token on the host, a linked repository asks the control panel straight away.
    if (!config.token && repo.serverId !== undefined)
      return { ok: true, options: { ...base, mode: "pandrel", provider: repo.provider, config } };
    return { ok: true, options: { ...base, mode: "ssh", provider: repo.provider, config, ssh } };
  }
  return { ok: true, options: { ...base, mode: "local", provider: repo.provider, config } };
}

export const LIVE_POLL_MS = 5_000;
export const IDLE_POLL_MS = 15_000;
export const RATE_LIMIT_PAUSE_MS = 60_000;

export function isRateLimit(text: string): boolean {
  return text.toLowerCase().includes("rate limit");
}

// The branch a form starts on: the default when listed, else the first.
export function chooseBranch(branches: string[], defaultBranch: string): { branches: string[]; branch: string } {
  if (branches.length === 0) return { branches: [defaultBranch || "main"], branch: defaultBranch || "main" };
  return { branches, branch: branches.includes(defaultBranch) ? defaultBranch : branches[0] };
}

// The branches `git branch --list --format=%(refname:short)` printed; none when git failed.
export function branchList(out: { stdout: string; code: number | null }): string[] {
  return out.code === 0
    ? out.stdout
        .split("\n")
        .map((s) => s.trim())
        .filter(Boolean)
    : [];
}

// The chip a local repository without a saved provider shows: gh's login for GitHub (signed in,
// or a hint when it is not), else that the provider has no configuration.
export function localAuthChip(
  options: CiRequestOptions,
  hasConfig: boolean,
  ghState: "unknown" | "in" | "out",
): "gh" | "ghHint" | "noConfig" | null {
  if (options.mode !== "local" || hasConfig) return null;
  if (options.provider !== "github") return "noConfig";
  return ghState === "in" ? "gh" : ghState === "out" ? "ghHint" : null;
}

// The repository the agent mode's view takes by itself: the control panel's first, else the
// first local one, else the first.
export function autoSelect(list: CiRepo[]): CiRepo | null {
  return list.find((r) => r.mode === "pandrel") ?? list.find((r) => r.mode === "local") ?? list[0] ?? null;
}

export function matchesSearch(r: CiRepo, q: string): boolean {
  const s = q.trim().toLowerCase();
  if (!s) return true;
  return [r.name, r.owner, r.repo].some((x) => x.toLowerCase().includes(s));
}

// Log and job-log texts that mean "not there yet", retried a bounded number of times.
export function notReady(text: string): boolean {
  return text.includes("404") || text.includes("BlobNotFound") || text.includes("still in progress");
}
export const MAX_LOG_ATTEMPTS = 12;
