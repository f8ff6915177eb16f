// What the update store decides without any I/O: how a failure text is classified, how the
// download's progress steps move the percentage, and what the pill and the status lines say.

export type UpdatePhase =
  "idle" | "checking" | "current" | "available" | "downloading" | "installing" | "ready" | "error";
export type UpdateErrorKind = "network" | "signature" | "generic";

// A signature failure says so whatever else it mentions: it is the one the user must not
// mistake for a flaky connection.
export function classifyUpdateError(text: string): UpdateErrorKind {
  const t = text.toLowerCase();
  if (["signature", "verify", "minisign"].some((w) => t.includes(w))) return "signature";
  if (["network", "connect", "dns", "timed out", "unreachable", "404", "502", "503"].some((w) => t.includes(w)))
    return "network";
  return "generic";
}

export function errorText(err: unknown): string {
  if (err instanceof Error) return err.message;
  if (typeof err === "string") return err;
  return String(err ?? "");
}

// The progress of one download: the total from "Started" (0 when unknown) and the bytes so far.
export interface DownloadCount {
  total: number;
  received: number;
}

export type DownloadStep =
  | { event: "Started"; data: { contentLength: number | null } }
  | { event: "Progress"; data: { chunkLength: number } }
  | { event: "Finished" };

// The percentage stays below 100 until the installer has the file: a download that has every
// byte is not yet an update that is in place.
export function stepDownload(
  count: DownloadCount,
  step: DownloadStep,
): { count: DownloadCount; progress: number; finished: boolean } {
  if (step.event === "Started") {
    const total = step.data.contentLength ?? 0;
    const next = { total: total > 0 ? total : 0, received: 0 };
    return { count: next, progress: 0, finished: false };
  }
  if (step.event === "Progress") {
    const next = { total: count.total, received: count.received + Math.max(0, step.data.chunkLength) };
    const progress = next.total > 0 ? Math.min(99, Math.round((next.received * 100) / next.total)) : 0;
    return { count: next, progress, finished: false };
  }
  return { count, progress: 100, finished: true };
}

export interface PillState {
  phase: UpdatePhase;
  availableVersion: string;
  skippedVersion: string;
  progress: number;
}

export type PillLabel =
  | { key: "updates:pillDownloading"; values: { percent: number } }
  | { key: "updates:pillInstalling" }
  | { key: "updates:pillRestart" }
  | { key: "updates:badgeVersion"; values: { version: string } }
  | { key: "updates:badgeAvailable" };

// Null when the pill is not shown. A skipped version hides only the pill.
export function pillLabel(s: PillState): PillLabel | null {
  if (!["available", "ready", "downloading", "installing"].includes(s.phase)) return null;
  if (s.availableVersion && s.availableVersion === s.skippedVersion) return null;
  if (s.phase === "downloading") return { key: "updates:pillDownloading", values: { percent: s.progress } };
  if (s.phase === "installing") return { key: "updates:pillInstalling" };
  if (s.phase === "ready") return { key: "updates:pillRestart" };
  if (s.availableVersion) return { key: "updates:badgeVersion", values: { version: s.availableVersion } };
  return { key: "updates:badgeAvailable" };
}

// A check asked while one runs, or while a download or installation runs, does nothing.
export function checkAllowed(phase: UpdatePhase): boolean {
  return phase !== "checking" && phase !== "downloading" && phase !== "installing";
}

export type StatusTone = "accent" | "warning" | "success" | "neutral";

// The settings tab's icon colour for a phase.
export function statusTone(phase: UpdatePhase): StatusTone {
  if (phase === "available" || phase === "ready") return "accent";
  if (phase === "error") return "warning";
  if (phase === "current") return "success";
  return "neutral";
}
