// The Scheduled Reports panel (the panel's own cron jobs, system jobs left out) and the AI
// Services dashboard (counts of every cron job by state).
import { useCallback, useEffect, useState } from "react";
import { useTranslation } from "react-i18next";
import {
  CRON_PATHS,
  cronJobColour,
  cronJobRows,
  dashboardCounts,
  formatWhen,
  panelCallOnSavedConnection,
  pauseOrResume,
  reportJobs,
  type CronJob,
  type PanelCall,
} from "./scheduling";
import { usePanelSettingsVersion } from "../../services/controlPanel";
import "./scheduling.css";

export function ScheduledReportsPanel({ call = panelCallOnSavedConnection }: { call?: PanelCall }) {
  const { t } = useTranslation();
  const [jobs, setJobs] = useState<CronJob[]>([]);
  const [loading, setLoading] = useState(true);

  const load = useCallback(async () => {
    setLoading(true);
    try {
      const rows = cronJobRows(await call(CRON_PATHS.list(50)));
      if (rows) setJobs(rows);
    } catch {
      // the list keeps what it had
    } finally {
      setLoading(false);
    }
  }, [call]);

  const settingsVersion = usePanelSettingsVersion();
  useEffect(() => {
    void load();
  }, [load, settingsVersion]);

  const act = async (path: string, method: string) => {
    try {
      await call(path, { method });
    } catch {
      // the reload shows what the panel has
    }
    await load();
  };

  const shown = reportJobs(jobs);
  return (
    <div className="vk-panel-frame vk-sched" data-testid="scheduled-reports-panel">
      <div className="vk-sched-head">
        <span className="vk-panel-title">{t("scheduled:scheduledReports")}</span>
      </div>
      {loading && shown.length === 0 ? (
        <div className="vk-sched-spinner">
          <span className="vk-spinner" aria-label={t("common:loading")} />
        </div>
      ) : shown.length === 0 ? (
        <div className="vk-empty-state">{t("scheduled:noJobs")}</div>
      ) : (
        <ul className="vk-sched-list">
          {shown.map((job) => {
            const colour = cronJobColour(job.status);
            const next = pauseOrResume(job);
            return (
              <li key={String(job.id)} className="vk-sched-item" data-job={String(job.id)}>
                <div className="vk-sched-row">
                  <span className="vk-sched-dot" style={{ background: colour }} title={job.status} />
                  <span className="vk-sched-text">
                    <span className="vk-sched-title">{job.name}</span>
                    <span className="vk-sched-meta">
                      <span style={{ color: colour }}>{job.status}</span>
                      {" · "}
                      <bdi>{job.jobType}</bdi>
                      {" · "}
                      <bdi dir="ltr">{job.cronExpression}</bdi>
                    </span>
                    <span className="vk-sched-meta">
                      {t("scheduled:okLast", {
                        ok: job.successCount,
                        runs: job.executionCount,
                        last: formatWhen(job.lastRunTime, t("scheduled:never")),
                      })}
                    </span>
                  </span>
                  <span className="vk-sched-actions">
                    <button
                      type="button"
                      className="vk-icon-button"
                      data-action="run"
                      title={t("common:run")}
                      aria-label={t("common:run")}
                      onClick={() => void act(CRON_PATHS.run(job.id), "POST")}
                    >
                      ▶
                    </button>
                    <button
                      type="button"
                      className="vk-icon-button"
                      data-action="toggle"
                      title={next === "resume" ? t("scheduled:resume") : t("scheduled:pause")}
                      aria-label={next === "resume" ? t("scheduled:resume") : t("scheduled:pause")}
                      onClick={() =>
                        void act(next === "resume" ? CRON_PATHS.resume(job.id) : CRON_PATHS.pause(job.id), "POST")
                      }
                    >
                      {next === "resume" ? "↻" : "‖"}
                    </button>
                    <button
                      type="button"
                      className="vk-icon-button"
                      data-action="delete"
                      title={t("common:delete")}
                      aria-label={t("common:delete")}
                      onClick={() => void act(CRON_PATHS.remove(job.id), "DELETE")}
                    >
                      ✕
                    </button>
                  </span>
                </div>
              </li>
            );
          })}
        </ul>
      )}
    </div>
  );
}

export function AiServicesDashboard({ call = panelCallOnSavedConnection }: { call?: PanelCall }) {
  const { t } = useTranslation();
  const [jobs, setJobs] = useState<CronJob[] | null>(null);
  const [loading, setLoading] = useState(true);
  const settingsVersion = usePanelSettingsVersion();

  useEffect(() => {
    let live = true;
    setLoading(true);
    call(CRON_PATHS.list(100)).then(
      (a) => {
        if (!live) return;
        const rows = cronJobRows(a);
        // A connected panel that answers without rows still shows zero tiles.
        if (a !== null) setJobs(rows ?? []);
        setLoading(false);
      },
      () => live && setLoading(false),
    );
    return () => {
      live = false;
    };
  }, [call, settingsVersion]);

  const counts = jobs ? dashboardCounts(jobs) : null;
  return (
    <div className="vk-panel-frame vk-sched" data-testid="ai-services-dashboard">
      <div className="vk-sched-head">
        <span className="vk-panel-title">{t("sidebar:aiServices")}</span>
      </div>
      {loading ? (
        <div className="vk-sched-spinner">
          <span className="vk-spinner" aria-label={t("common:loading")} />
        </div>
      ) : !counts ? (
        <div className="vk-empty-state">{t("scheduled:connectForDashboard")}</div>
      ) : (
        <div className="vk-sched-tiles">
          <Tile id="total" label={t("scheduled:totalJobs")} value={counts.total} />
          <Tile id="active" label={t("common:active")} value={counts.active} colour="#a6e3a1" />
          <Tile id="running" label={t("scheduled:running")} value={counts.running} colour="#89b4fa" />
          <Tile id="failed" label={t("common:failed")} value={counts.failed} colour="#f38ba8" />
          <Tile id="job-types" label={t("scheduled:jobTypes")} value={counts.jobTypes} />
        </div>
      )}
    </div>
  );
}

function Tile({ id, label, value, colour }: { id: string; label: string; value: number; colour?: string }) {
  return (
    <div className="vk-sched-tile" data-tile={id}>
      <span className="vk-sched-tile-value" style={colour ? { color: colour } : undefined}>
        {value}
      </span>
      <span className="vk-sched-meta">{label}</span>
    </div>
  );
}
