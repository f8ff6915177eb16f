// Where the update store shows itself: the header's pill, the update dialog, the About view of
// the centre and the settings view's About tab. Release notes come from the feed's manifest,
// which no signature covers, so they are drawn by the chat's markdown renderer: elements only,
// links only to http(s) addresses, opened outside the page.
import { useEffect, useState } from "react";
import { useTranslation } from "react-i18next";
import { Markdown } from "./Markdown";
import { Modal } from "./Modal";
import { invoke } from "../frame/bridge";
import { appVersion, frameworkVersion, openUrl } from "../frame/platform";
import { pillLabel, statusTone } from "../frame/updates/updateModel";
import { useUpdateStore } from "../frame/updates/updateStore";
import "./updates.css";

const WEBSITE = "https://tarnix.dev";

function Spinner() {
  return <span className="vk-spinner" aria-hidden="true" />;
}

function ProgressBar({ percent }: { percent: number | null }) {
  return (
    <div
      className={percent === null ? "vk-update-bar endless" : "vk-update-bar"}
      role="progressbar"
      aria-valuenow={percent ?? undefined}
      aria-valuemin={0}
      aria-valuemax={100}
    >
      <div style={percent === null ? undefined : { width: `${percent}%` }} />
    </div>
  );
}

function Notes({ text }: { text: string }) {
  return (
    <div className="vk-update-notes" data-testid="update-notes">
      <Markdown text={text} />
    </div>
  );
}

export function UpdatePill() {
  const { t } = useTranslation();
  const s = useUpdateStore();
  const label = pillLabel(s);
  if (!label) return null;
  const busy = s.phase === "downloading" || s.phase === "installing";
  return (
    <button
      type="button"
      className={busy ? "vk-header-button vk-update-pill busy" : "vk-header-button vk-update-pill"}
      title={t("updates:badgeHint")}
      data-testid="update-pill"
      onClick={s.openDialog}
    >
      {busy && <Spinner />}
      {"values" in label ? t(label.key, label.values) : t(label.key)}
    </button>
  );
}

// The dialog checks by itself when it opens before any check.
export function UpdateDialog() {
  const { t } = useTranslation();
  const s = useUpdateStore();
  useEffect(() => {
    if (s.dialogOpen && s.phase === "idle") void s.checkNow();
  }, [s.dialogOpen, s.phase, s]);
  let body;
  switch (s.phase) {
    case "idle":
      body = <p>{t("about:idleHint")}</p>;
      break;
    case "checking":
      body = (
        <p className="vk-update-line">
          <Spinner /> {t("about:checking")}
        </p>
      );
      break;
    case "current":
      body = (
        <>
          <h3>{t("about:upToDateTitle", "You're up to date!")}</h3>
          <p>
            {t("about:upToDateDesc", {
              defaultValue: "Tarnix {{version}} is currently the newest version available.",
              version: s.currentVersion,
            })}
          </p>
        </>
      );
      break;
    case "available":
      body = (
        <>
          <h3>{t("about:newVersionAvailable", "A new version of Tarnix is available!")}</h3>
          <p>
            {t("about:versionCompare", {
              defaultValue:
                "Tarnix {{available}} is now available (you have {{current}}). Would you like to install it?",
              available: s.availableVersion,
              current: s.currentVersion || "—",
            })}
          </p>
          {s.notes && (
            <>
              <h4>{t("about:releaseNotes")}</h4>
              <Notes text={s.notes} />
            </>
          )}
        </>
      );
      break;
    case "downloading":
      body = (
        <>
          <p>{t("about:downloadingUpdate", "Downloading update…")}</p>
          <p data-testid="update-percent">{s.progress}%</p>
          <ProgressBar percent={s.progress} />
        </>
      );
      break;
    case "installing":
      body = (
        <>
          <p className="vk-update-line">
            <Spinner /> {t("about:installing")}
          </p>
          <p>{t("about:installingDesc")}</p>
          <ProgressBar percent={null} />
        </>
      );
      break;
    case "ready":
      body = (
        <>
          <h3>{t("about:readyToInstall")}</h3>
          <p>{t("about:restartToApply", "Tarnix will restart to apply the update.")}</p>
        </>
      );
      break;
    case "error":
      body = (
        <>
          <h3>{t("about:updateFailed")}</h3>
          <p className="vk-update-error">{s.errorDetail}</p>
        </>
      );
      break;
  }
  const close = (
    <button type="button" className="vk-button" onClick={s.closeDialog}>
      {t("common:close")}
    </button>
  );
  let actions;
  if (s.phase === "available") {
    actions = (
      <>
        <button type="button" className="vk-button vk-update-skip" onClick={s.skipThisVersion}>
          {t("about:skipThisVersion", "Skip This Version")}
        </button>
        <span className="vk-update-fill" />
        <button type="button" className="vk-button" onClick={s.closeDialog}>
          {t("about:remindLater", "Remind Me Later")}
        </button>
        <button type="button" className="vk-button primary" onClick={() => void s.downloadAndInstall()}>
          {t("about:installUpdate")}
        </button>
      </>
    );
  } else if (s.phase === "installing") {
    actions = (
      <button type="button" className="vk-button" disabled>
        {t("about:installing")}
      </button>
    );
  } else if (s.phase === "ready") {
    actions = (
      <>
        <button type="button" className="vk-button" onClick={s.closeDialog}>
          {t("about:later")}
        </button>
        <button type="button" className="vk-button primary" onClick={() => void s.restartNow()}>
          {t("about:restartNow")}
        </button>
      </>
    );
  } else if (s.phase === "current" || s.phase === "error") {
    actions = (
      <>
        <button type="button" className="vk-button" onClick={() => void s.checkNow()}>
          {t("about:checkAgain")}
        </button>
        {close}
      </>
    );
  } else actions = close;
  return (
    <Modal
      open={s.dialogOpen}
      title={t("about:checkForUpdates")}
      width={520}
      onClose={s.closeDialog}
      actions={actions}
      testId="update-dialog"
    >
      <div className="vk-update-body" data-phase={s.phase}>
        {body}
      </div>
    </Modal>
  );
}

// A version asked once: "..." while asked, "—" when the question fails.
function useAsked(ask: () => Promise<string>): string {
  const [value, setValue] = useState("...");
  useEffect(() => {
    let live = true;
    ask()
      .then((v) => live && setValue(v || "—"))
      .catch(() => live && setValue("—"));
    return () => {
      live = false;
    };
  }, [ask]);
  return value;
}

function usePlatformName(): string {
  const [name, setName] = useState("—");
  useEffect(() => {
    let live = true;
    invoke<string>("app_platform", {})
      .then((p) => live && setName(p || "—"))
      .catch(() => {});
    return () => {
      live = false;
    };
  }, []);
  return name;
}

function AboutUpdates({ version }: { version: string }) {
  const { t } = useTranslation();
  const s = useUpdateStore();
  let status;
  switch (s.phase) {
    case "checking":
      status = (
        <p className="vk-update-line">
          <Spinner /> {t("about:checking")}
        </p>
      );
      break;
    case "current":
      status = <p>{t("about:upToDate", { version: s.currentVersion || version })}</p>;
      break;
    case "available":
      status = (
        <>
          <p>{t("about:updateAvailable", { version: s.availableVersion })}</p>
          {s.notes && (
            <>
              <h4>{t("about:releaseNotes")}</h4>
              <Notes text={s.notes} />
            </>
          )}
        </>
      );
      break;
    case "downloading":
    case "installing":
      status = (
        <>
          <p>{t("about:downloading", { percent: s.progress })}</p>
          <ProgressBar percent={s.phase === "installing" ? null : s.progress} />
        </>
      );
      break;
    case "ready":
      status = <p>{t("about:readyToInstall")}</p>;
      break;
    case "error":
      status = (
        <>
          <p>
            {t(
              s.errorKind === "network"
                ? "about:errorNetwork"
                : s.errorKind === "signature"
                  ? "about:errorSignature"
                  : "about:errorGeneric",
            )}
          </p>
          <p className="vk-update-error">{s.errorDetail}</p>
        </>
      );
      break;
    default:
      status = <p>{t("about:idleHint")}</p>;
  }
  const busy = s.phase === "checking" || s.phase === "downloading";
  return (
    <section className="vk-about-section" data-testid="about-updates" data-phase={s.phase}>
      <h2>{t("about:checkForUpdates")}</h2>
      {status}
      <div className="vk-about-buttons">
        <button type="button" className="vk-button" disabled={busy} onClick={() => void s.checkNow()}>
          {s.phase === "checking"
            ? t("about:checking")
            : s.phase === "error"
              ? t("about:tryAgain")
              : t("about:checkForUpdates")}
        </button>
        {s.phase === "available" && (
          <button type="button" className="vk-button primary" onClick={() => void s.downloadAndInstall()}>
            {t("about:installUpdate")}
          </button>
        )}
        {s.phase === "ready" && (
          <button type="button" className="vk-button primary" onClick={() => void s.restartNow()}>
            {t("about:restartNow")}
          </button>
        )}
      </div>
    </section>
  );
}

export function AboutView({ onBack }: { onBack(): void }) {
  const { t, i18n } = useTranslation();
  const version = useAsked(appVersion);
  const framework = useAsked(frameworkVersion);
  const platform = usePlatformName();
  return (
    <div className="vk-view vk-fade vk-about" data-testid="about-view">
      <div className="vk-view-head">
        <button type="button" className="vk-button" onClick={onBack}>
          {t("about:back")}
        </button>
        <h1>{t("about:about")}</h1>
      </div>
      <div className="vk-about-scroll">
        <div className="vk-about-identity">
          <img src="/favicon.svg" width={96} height={96} alt="" className="vk-about-icon" />
          <div>
            <div className="vk-about-name">Tarnix</div>
            <span className="vk-about-badge" data-testid="about-version">
              v{version}
            </span>
            <span className="vk-about-badge">{t("about:communityEdition")}</span>
          </div>
        </div>
        <p>{t("about:tagline")}</p>
        <p>
          <a
            className="vk-md-link"
            href={WEBSITE}
            onClick={(e) => {
              e.preventDefault();
              openUrl(WEBSITE).catch(() => {});
            }}
          >
            {t("about:website")}
          </a>
        </p>
        <section className="vk-about-section">
          <h2>{t("about:technicalDetails")}</h2>
          <dl className="vk-about-details">
            <dt>{t("about:version")}</dt>
            <dd>{version}</dd>
            <dt>Velkor host</dt>
            <dd>{framework}</dd>
            <dt>{t("about:platform")}</dt>
            <dd data-testid="about-platform">
              {platform} · {i18n.language}
            </dd>
            <dt>{t("about:edition")}</dt>
            <dd>{t("about:community")}</dd>
          </dl>
        </section>
        <AboutUpdates version={version} />
        <footer className="vk-about-footer">{t("about:rights", { year: new Date().getFullYear() })}</footer>
      </div>
    </div>
  );
}

export function AboutTab() {
  const { t } = useTranslation();
  const s = useUpdateStore();
  const [version, setVersion] = useState("—");
  const platform = usePlatformName();
  useEffect(() => {
    let live = true;
    appVersion()
      .then((v) => live && v && setVersion(v))
      .catch(() => {});
    return () => {
      live = false;
    };
  }, []);
  let line: string;
  switch (s.phase) {
    case "checking":
      line = t("about:checking");
      break;
    case "current":
      line = t("about:upToDate", { version: s.currentVersion || version });
      break;
    case "available":
      line = t("about:updateAvailable", { version: s.availableVersion });
      break;
    case "downloading":
      line = t("about:downloading", { percent: s.progress });
      break;
    case "ready":
      line = t("about:readyToInstall");
      break;
    case "error":
      line = t("about:updateFailed");
      break;
    default:
      line = t("updates:notCheckedYet");
  }
  const busy = s.phase === "checking" || s.phase === "downloading";
  return (
    <div className="vk-about-tab" data-testid="about-tab">
      <div className="vk-card">
        <div className="vk-card-title">{t("about:about")}</div>
        <div className="vk-about-name">Tarnix</div>
        <div>
          {t("about:about")} · v{version}
        </div>
        <div className="vk-about-row">
          <span>{t("about:platform")}</span>
          <span data-testid="about-tab-platform">{platform}</span>
        </div>
      </div>
      <div className="vk-card">
        <div className="vk-card-title">{t("about:checkForUpdates")}</div>
        <div className="vk-about-row">
          <span className={`vk-update-tone ${statusTone(s.phase)}`} aria-hidden="true">
            ●
          </span>
          <span title={s.phase === "error" ? s.errorDetail : undefined} data-testid="about-tab-status">
            {line}
          </span>
        </div>
        {s.phase === "error" && s.errorDetail && (
          <p className="vk-update-error" data-testid="about-tab-error">
            {s.errorDetail}
          </p>
        )}
        <p className="vk-about-hint">{t("about:idleHint")}</p>
        <button type="button" className="vk-button" disabled={busy} onClick={s.openAndCheck}>
          {t("about:checkForUpdates")}
        </button>
      </div>
    </div>
  );
}
