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
}));
