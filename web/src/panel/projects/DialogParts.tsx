// What the project-management dialogs share: the first field takes the keyboard, one save at a
// time, and the row of actions. A save the panel refuses (an error, or "isSuccess": false)
// keeps the dialog open with what was typed.
import { useEffect, useRef, useState } from "react";
import { useTranslation } from "react-i18next";
import { writeSucceeded } from "./boardsModel";

// The dialog frame takes the keyboard when it opens; the first field takes it from there.
export function useFirstField() {
  const ref = useRef<HTMLInputElement>(null);
  useEffect(() => {
    const frame = requestAnimationFrame(() => ref.current?.focus());
    return () => cancelAnimationFrame(frame);
  }, []);
  return ref;
}

// One save at a time; true when the panel took it.
export function useSave() {
  const [busy, setBusy] = useState(false);
  const run = async (send: () => Promise<unknown>): Promise<boolean> => {
    if (busy) return false;
    setBusy(true);
    try {
      return writeSucceeded(await send());
    } catch {
      return false;
    } finally {
      setBusy(false);
    }
  };
  return { busy, run };
}

export function Actions({
  onCancel,
  onSave,
  ready,
  busy,
  editing,
  extra,
}: {
  onCancel(): void;
  onSave(): void;
  ready: boolean;
  busy: boolean;
  editing: boolean;
  extra?: React.ReactNode;
}) {
  const { t } = useTranslation();
  return (
    <>
      {extra}
      <span className="vk-header-fill" />
      <button type="button" className="vk-button" onClick={onCancel}>
        {t("common:cancel")}
      </button>
      <button type="button" className="vk-button primary" data-action="save" disabled={!ready || busy} onClick={onSave}>
        {editing ? t("boards:update") : t("boards:create")}
      </button>
    </>
  );
}
