// One quota answer per agent for 60 s, shared by the header's badge, the composer's gauge and
// its hover: all three asking within the minute make one `cli_engine_quota`.
import { invoke } from "../../frame/bridge";
import type { QuotaInfo } from "../shell/quota";

export const QUOTA_CACHE_MS = 60_000;

interface Entry {
  time: number;
  data: Promise<QuotaInfo | null>;
}

export interface QuotaReader {
  read(agent: string, force?: boolean): Promise<QuotaInfo | null>;
  clear(): void;
}

export function quotaReader(
  call: (agent: string) => Promise<QuotaInfo | null>,
  now: () => number = Date.now,
): QuotaReader {
  const cache = new Map<string, Entry>();
  return {
    read(agentIn, force = false) {
      const agent = agentIn.toLowerCase();
      const hit = cache.get(agent);
      if (hit && !force && now() - hit.time < QUOTA_CACHE_MS) return hit.data;
      // A failure is kept as null for the minute too: the quota is a hint, never worth a storm.
      const data = call(agent).then(
        (q) => q ?? null,
        () => null,
      );
      cache.set(agent, { time: now(), data });
      return data;
    },
    clear() {
      cache.clear();
    },
  };
}

export const engineQuota = quotaReader((agent) => invoke<QuotaInfo | null>("cli_engine_quota", { agent }));
