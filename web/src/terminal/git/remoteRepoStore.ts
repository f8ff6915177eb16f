// Repositories on SSH hosts that the views have come across. Only the list of detected
// repositories lives here so far; their status comes with the git panel.
import { create } from "zustand";

export interface DetectedRepo {
  sshConnectionId: number;
  remotePath: string;
  repoName: string;
}

interface RemoteRepoState {
  detectedRepos: DetectedRepo[];
  addDetectedRepo(repo: DetectedRepo): void;
  removeDetectedRepo(sshConnectionId: number, remotePath: string): void;
  keepConnections(sshConnectionIds: number[]): void;
}

export const useRemoteRepoStore = create<RemoteRepoState>()((set, get) => ({
  detectedRepos: [],
  addDetectedRepo(repo) {
    if (get().detectedRepos.some((r) => r.sshConnectionId === repo.sshConnectionId && r.remotePath === repo.remotePath)) return;
    set((s) => ({ detectedRepos: [...s.detectedRepos, repo] }));
  },
  removeDetectedRepo(sshConnectionId, remotePath) {
    set((s) => ({ detectedRepos: s.detectedRepos.filter((r) => !(r.sshConnectionId === sshConnectionId && r.remotePath === remotePath)) }));
  },
  // After a connection is deleted its repositories can be neither refreshed nor opened, and the
  // header menu would offer them as targets with an id that no longer resolves.
  keepConnections(sshConnectionIds) {
    const live = new Set(sshConnectionIds);
    const kept = get().detectedRepos.filter((r) => live.has(r.sshConnectionId));
    if (kept.length !== get().detectedRepos.length) set({ detectedRepos: kept });
  },
}));
