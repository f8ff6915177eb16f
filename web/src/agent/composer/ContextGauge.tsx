// The ring of the context window's use, with its figures on hover; for Antigravity also the
// quota, read through the shared one-minute answer.
import { useEffect, useState } from "react";
import { useTranslation } from "react-i18next";
import type { ContextUsage } from "../chat/contextUsage";
import { engineQuota } from "../history/quotaCache";
import { agentHas } from "../../services/agentCatalog";
import { quotaColor, resetIn, type QuotaInfo } from "../shell/quota";
import { compactNumber, contextLimit, gauge, type LocalModel } from "./models";

export function ContextGauge({
  agent,
  usage,
  model,
  models,
}: {
  agent: string;
  usage: ContextUsage | null;
  model: string;
  models: readonly LocalModel[];
}) {
  const { t } = useTranslation();
  const [open, setOpen] = useState(false);
  const [quota, setQuota] = useState<QuotaInfo | null>(null);
  const readQuota = () => {
    if (!agentHas(agent, "quota")) return;
    void engineQuota.read(agent).then(setQuota);
  };
  useEffect(readQuota, [agent]);
  const limit = usage ? contextLimit(model, models, usage.model) : null;
  const g = gauge(usage ? usage.used : null, limit);
  const rows: [string, number][] = usage
    ? [
        ["agentic:ctxInput", usage.input],
        ["agentic:ctxOutput", usage.output],
        ["agentic:ctxReasoning", usage.reasoning],
        ["agentic:ctxCacheRead", usage.cacheRead],
        ["agentic:ctxCacheWrite", usage.cacheWrite],
      ]
    : [];
  const pctText = g.pct === null ? "—" : `${g.pct}%`;
  return (
    <div
      className="vk-composer-gauge"
      title={g.pct !== null && usage ? t("agentic:contextUsedTip", { pct: g.pct }) : t("agentic:contextWindow")}
      onPointerEnter={() => {
        setOpen(true);
        readQuota();
      }}
      onPointerLeave={() => setOpen(false)}
      onFocus={() => setOpen(true)}
      onBlur={() => setOpen(false)}
      tabIndex={0}
      data-testid="context-gauge"
    >
      <span className="vk-composer-ring" style={{ color: g.color }}>
        {g.pct === null ? "○" : `${g.pct}%`}
      </span>
      {open ? (
        <div className="vk-composer-gauge-details" role="tooltip">
          <div className="vk-composer-menu-head">
            {t("agentic:contextWindow")} {pctText}
          </div>
          {usage ? (
            <div>{limit ? `${compactNumber(usage.used)} / ${compactNumber(limit)}` : compactNumber(usage.used)}</div>
          ) : null}
          {rows
            .filter(([, v]) => compactNumber(v) !== "0")
            .map(([k, v]) => (
              <div key={k} className="vk-composer-gauge-row">
                <span>{t(k)}</span>
                <span>{compactNumber(v)}</span>
              </div>
            ))}
          {usage && !limit ? <div className="vk-composer-menu-sub">{t("agentic:pickModelLimit")}</div> : null}
          {usage?.cost !== undefined ? <div>{t("agentic:costToast", { cost: usage.cost.toFixed(4) })}</div> : null}
          {agentHas(agent, "quota") && quota?.groups?.length ? (
            <div className="vk-composer-quota">
              <div className="vk-composer-menu-head">{t("agentic:quotaLimits")}</div>
              {quota.groups.map((grp, gi) => (
                <div key={gi}>
                  <div>{grp.name}</div>
                  {(grp.buckets ?? []).map((b, bi) => {
                    const f = typeof b.remaining_fraction === "number" ? b.remaining_fraction : 1;
                    const left = b.reset_time ? resetIn(b.reset_time, Date.now()) : null;
                    return (
                      <div key={bi} className="vk-composer-gauge-row">
                        <span>{b.window === "5h" ? t("agentic:fiveHourLimit") : t("agentic:weeklyLimit")}</span>
                        <span style={{ color: quotaColor(f) }}>{Math.round(f * 100)}%</span>
                        {b.reset_time ? (
                          <span>
                            {left === null ? t("agentic:quotaResetSoon") : t("agentic:resetsIn", { time: left })}
                          </span>
                        ) : null}
                      </div>
                    );
                  })}
                </div>
              ))}
            </div>
          ) : null}
        </div>
      ) : null}
    </div>
  );
}
