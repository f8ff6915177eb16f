// One open run of the CI panel: its jobs and logs, refreshed every 5 s while it shows, and the
// view of them (the logs tab, or the jobs with their steps folded open one by one).
import { type MutableRefObject, useCallback, useEffect, useRef, useState } from "react";
import { useTranslation } from "react-i18next";
import { showToast } from "../../frame/toastStore";
import { errorText, pageCiClient, withPanelFallback } from "./ciClient";
import { isRateLimit, MAX_LOG_ATTEMPTS, notReady, RATE_LIMIT_PAUSE_MS, type requestOptions } from "./ciRepos";
import { type CiJob, type CiRun, isLiveStatus, isUnfinished, statusLabelKey } from "./ciTypes";
import { cleanLog } from "./ciNormalize";

const client = pageCiClient();

export function StatusLabel({ status }: { status: string }) {
  const { t } = useTranslation();
  const l = statusLabelKey(status);
  return <>{l.key ? t(l.key) : l.text}</>;
}

export type OpenRun = { run: CiRun; tab: "logs" | "jobs" };
type JobLogs = Record<number, { text?: string; error?: string }>;

/** The open run's jobs and logs, fetched on a 5 s tick; `open` starts a run afresh. */
export function useRunDetail(
  openRun: OpenRun | null,
  setOpenRun: (o: OpenRun | null) => void,
  opts: ReturnType<typeof requestOptions>,
  pausedUntil: MutableRefObject<number>,
) {
  const [jobs, setJobs] = useState<CiJob[]>([]);
  const [runLog, setRunLog] = useState<string | null>(null);
  const [detailError, setDetailError] = useState("");
  const [jobLogs, setJobLogs] = useState<JobLogs>({});
  const [folded, setFolded] = useState<Record<number, boolean>>({});
  const [openSteps, setOpenSteps] = useState<Record<string, boolean>>({});
  const attempts = useRef<{ run: number; jobs: Record<number, number> }>({ run: 0, jobs: {} });

  const detailTick = useCallback(async () => {
    if (!openRun || !opts.ok || Date.now() < pausedUntil.current) return;
    const o = opts.options;
    const live = isLiveStatus(openRun.run.status);
    let currentJobs = jobs;
    if (openRun.tab === "jobs") {
      try {
        currentJobs = await withPanelFallback(o, (x) => client.jobs(x, openRun.run.id));
        setJobs(currentJobs);
      } catch (err) {
        setDetailError(errorText(err));
      }
    }
    if (!live && runLog === null && attempts.current.run < MAX_LOG_ATTEMPTS + 1) {
      try {
        setRunLog(await withPanelFallback(o, (x) => client.runLogs(x, openRun.run.id)));
        setDetailError("");
      } catch (err) {
        const text = errorText(err);
        attempts.current.run++;
        if (isRateLimit(text)) pausedUntil.current = Date.now() + RATE_LIMIT_PAUSE_MS;
        if (!notReady(text) || attempts.current.run > MAX_LOG_ATTEMPTS) {
          setDetailError(text);
          showToast(text, "error");
        }
      }
    }
    if (openRun.tab !== "jobs") return;
    const due = currentJobs
      .filter(
        (j) =>
          !folded[j.id] &&
          j.steps.some((s) => openSteps[`${j.id}:${s.number}`]) &&
          !isUnfinished(j) &&
          !jobLogs[j.id]?.text &&
          !(jobLogs[j.id]?.error && !notReady(jobLogs[j.id]!.error!)),
      )
      .filter((j) => (attempts.current.jobs[j.id] ?? 0) <= MAX_LOG_ATTEMPTS)
      .slice(0, 3);
    for (const j of due) {
      try {
        const text = await withPanelFallback(o, (x) => client.jobLogs(x, openRun.run.id, j.id));
        setJobLogs((s) => ({ ...s, [j.id]: { text } }));
      } catch (err) {
        const text = errorText(err);
        const n = (attempts.current.jobs[j.id] = (attempts.current.jobs[j.id] ?? 0) + 1);
        if (isRateLimit(text)) pausedUntil.current = Date.now() + RATE_LIMIT_PAUSE_MS;
        setJobLogs((s) => ({ ...s, [j.id]: { error: notReady(text) && n <= MAX_LOG_ATTEMPTS ? undefined : text } }));
      }
    }
  }, [openRun, opts, jobs, runLog, folded, openSteps, jobLogs]);
  const tickRef = useRef(detailTick);
  tickRef.current = detailTick;
  const ticking = useRef(false);
  useEffect(() => {
    if (!openRun) return;
    // A tick still waiting on its answers is not overtaken by the next.
    const tick = () => {
      if (ticking.current) return;
      ticking.current = true;
      void tickRef.current().finally(() => (ticking.current = false));
    };
    tick();
    const timer = setInterval(tick, 5000);
    return () => clearInterval(timer);
  }, [openRun]);

  const open = (run: CiRun, tab: "logs" | "jobs") => {
    setJobs([]);
    setRunLog(null);
    setDetailError("");
    setJobLogs({});
    setFolded({});
    setOpenSteps({});
    attempts.current = { run: 0, jobs: {} };
    setOpenRun({ run, tab });
  };
  return { open, jobs, runLog, detailError, jobLogs, folded, setFolded, openSteps, setOpenSteps };
}

export function CiRunDetail({
  openRun,
  setOpenRun,
  detail: { jobs, runLog, detailError, jobLogs, folded, setFolded, openSteps, setOpenSteps },
}: {
  openRun: OpenRun;
  setOpenRun: (o: OpenRun | null) => void;
  detail: ReturnType<typeof useRunDetail>;
}) {
  const { t } = useTranslation();
  return (
    <div className="vk-tool-card" data-testid="ci-run-detail">
      <div className="vk-tool-row">
        <button type="button" className="vk-button vk-small" onClick={() => setOpenRun(null)}>
          {t("ci:back")}
        </button>
        <span className="vk-tool-name">
          {openRun.run.name} #{openRun.run.id}
        </span>
        {isLiveStatus(openRun.run.status) && <span className="vk-tool-muted"> {t("ci:tracking")}</span>}
      </div>
      <div className="vk-tool-row">
        <button
          type="button"
          className="vk-button vk-small"
          aria-pressed={openRun.tab === "logs"}
          onClick={() => setOpenRun({ ...openRun, tab: "logs" })}
        >
          {t("ci:logs")}
        </button>
        <button
          type="button"
          className="vk-button vk-small"
          aria-pressed={openRun.tab === "jobs"}
          onClick={() => setOpenRun({ ...openRun, tab: "jobs" })}
        >
          {t("ci:jobs")}
        </button>
      </div>
      {detailError && (
        <div className="vk-tool-error" data-testid="ci-detail-error">
          {detailError}
        </div>
      )}
      {openRun.tab === "logs" ? (
        runLog !== null ? (
          <pre className="vk-tool-log" data-testid="ci-run-log">
            {cleanLog(runLog)}
          </pre>
        ) : (
          <div className="vk-tool-muted">
            {isLiveStatus(openRun.run.status) ? t("ci:fetchingLive") : detailError ? "" : t("ci:loadingLogs")}
          </div>
        )
      ) : jobs.length === 0 ? (
        <div className="vk-tool-muted">{t("ci:noJobs")}</div>
      ) : (
        jobs.map((j) => (
          <div key={j.id} className="vk-tool-card" data-job={j.id}>
            <button
              type="button"
              className="vk-button vk-small"
              onClick={() => setFolded((f) => ({ ...f, [j.id]: !f[j.id] }))}
            >
              {j.name} · <StatusLabel status={j.conclusion || j.status} />
            </button>
            {!folded[j.id] &&
              j.steps.map((s) => {
                const key = `${j.id}:${s.number}`;
                const log = jobLogs[j.id];
                return (
                  <div key={key} data-step={key}>
                    <button
                      type="button"
                      className="vk-button vk-small"
                      onClick={() => setOpenSteps((o) => ({ ...o, [key]: !o[key] }))}
                    >
                      {s.name}
                    </button>
                    {openSteps[key] && (
                      <div className="vk-tool-field">
                        <span className="vk-tool-muted">
                          {t("ci:step")} #{s.number} · {t("ci:status")} {s.status} · {t("ci:result")} {s.conclusion}
                        </span>
                        {runLog !== null ? (
                          <pre className="vk-tool-log">{cleanLog(runLog)}</pre>
                        ) : log?.text !== undefined ? (
                          <pre className="vk-tool-log" data-testid="ci-job-log">
                            {cleanLog(log.text)}
                          </pre>
                        ) : isUnfinished(j) || isUnfinished(s) ? (
                          <span className="vk-tool-muted">{t("ci:fetchingLive")}</span>
                        ) : log?.error ? (
                          <span className="vk-tool-error" data-testid="ci-job-log-error">
                            {isRateLimit(log.error)
                              ? t("ci:rateLimited")
                              : `${t("ci:jobLogsFailed")}${log.error.includes("404") ? "" : ` ${log.error}`}`}
                          </span>
                        ) : (
                          <span className="vk-tool-muted">{t("ci:loadingLogs")}</span>
                        )}
                      </div>
                    )}
                  </div>
                );
              })}
          </div>
        ))
      )}
    </div>
  );
}
