// The CI panel's repositories: the saved providers and SSH connections, the workspaces' and the
// control panel's repositories (cached for 20 s), the SSH hosts' (resolved in the background),
// and the one chosen.
import { useCallback, useEffect, useMemo, useState } from "react";
import { invoke } from "../../frame/bridge";
import { useRemoteRepoStore } from "../../services/remoteRepoStore";
import { loadConnections, type SavedConnection } from "../../services/sshConnections";
import { defaultPanelRequest } from "./ciClient";
import { loadProviders } from "./ciProviders";
import { autoSelect, type CiRepo, linkServerIds, mergeRepos } from "./ciRepos";
import { localRepos, panelRepos, resolveSshRepo, sshRepos } from "./ciRepoSources";
import type { CiProviderConfig } from "./ciTypes";

const LOCAL_CACHE_MS = 20_000;
let localCache: { at: number; repos: CiRepo[] } | null = null;

export function useCiRepos(visible: boolean, variant: "view" | undefined) {
  const remoteRepos = useRemoteRepoStore((s) => s.remoteRepos);
  const detectedRepos = useRemoteRepoStore((s) => s.detectedRepos);
  const [providers, setProviders] = useState<CiProviderConfig[]>([]);
  const [connections, setConnections] = useState<SavedConnection[]>([]);
  const [baseRepos, setBaseRepos] = useState<CiRepo[]>([]);
  const [resolved, setResolved] = useState<Record<string, CiRepo>>({});
  const [selectedKey, setSelectedKey] = useState<string | null>(null);

  const repos = useMemo(() => {
    const ssh = sshRepos(remoteRepos, detectedRepos, connections).map((r) => resolved[r.key] ?? r);
    return linkServerIds(mergeRepos([...baseRepos, ...ssh]));
  }, [baseRepos, remoteRepos, detectedRepos, connections, resolved]);

  const loadRepos = useCallback(async (force = false) => {
    // The SSH hosts' repositories come from the git views' store, which scans every host.
    void useRemoteRepoStore.getState().scanAllSshConnections();
    const [list, conns] = await Promise.all([loadProviders(invoke), loadConnections().catch(() => [])]);
    setProviders(list);
    setConnections(conns);
    if (force || !localCache || Date.now() - localCache.at >= LOCAL_CACHE_MS) {
      const [local, fromPanel] = await Promise.all([
        localRepos().catch(() => []),
        panelRepos(defaultPanelRequest).catch(() => []),
      ]);
      localCache = { at: Date.now(), repos: [...local, ...fromPanel] };
    }
    setBaseRepos(localCache.repos);
  }, []);

  useEffect(() => {
    if (visible) void loadRepos();
  }, [visible, loadRepos]);
  useEffect(() => {
    if (variant === "view" && !selectedKey && repos.length) setSelectedKey(autoSelect(repos)?.key ?? null);
  }, [variant, selectedKey, repos]);

  // SSH entries without owner/repo are resolved one every 200 ms in the background; so are those
  // the git views named "owner/repo", since only the origin tells their provider.
  useEffect(() => {
    const pending = sshRepos(remoteRepos, detectedRepos, connections).filter(
      (r) => !resolved[r.key] && (!r.owner || !r.repo || !r.provider),
    );
    if (!pending.length) return;
    let i = 0;
    let live = true;
    const next = () => {
      const r = pending[i++];
      if (!r || !live) return;
      void resolveSshRepo(
        r,
        connections.find((c) => c.id === r.sshConnId),
      ).then((x) => {
        if (!live) return;
        setResolved((s) => ({ ...s, [r.key]: x }));
        timer = setTimeout(next, 200);
      });
    };
    let timer = setTimeout(next, 200);
    return () => {
      live = false;
      clearTimeout(timer);
    };
  }, [remoteRepos, detectedRepos, connections, resolved]);
  return { providers, setProviders, connections, selectedKey, setSelectedKey, repos, loadRepos };
}
