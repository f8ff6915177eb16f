// One copy button for every block of a transcript: the clipboard helper, a toast, and a check
// mark for a moment so the click visibly did something.
import { useEffect, useRef, useState } from "react";
import { useTranslation } from "react-i18next";
import { showToast } from "../frame/toastStore";
import { writeClipboardText } from "../services/clipboard";
import { Icon } from "./Icons";

export const COPIED_MARK_MS = 1200;

export interface CopyButtonProps {
  text: string | (() => string);
  label?: string;
  // Toast key on success; message copies say so in the agent's own words.
  successKey?: string;
  className?: string;
}

export function CopyButton({ text, label, successKey = "common:copied", className }: CopyButtonProps) {
  const { t } = useTranslation();
  const [done, setDone] = useState(false);
  const timer = useRef<ReturnType<typeof setTimeout> | null>(null);
  useEffect(
    () => () => {
      if (timer.current) clearTimeout(timer.current);
    },
    [],
  );
  const copy = async () => {
    try {
      await writeClipboardText(typeof text === "function" ? text() : text);
      showToast(t(successKey), "success");
      setDone(true);
      if (timer.current) clearTimeout(timer.current);
      timer.current = setTimeout(() => setDone(false), COPIED_MARK_MS);
    } catch {
      showToast(t("common:copyFailed"), "error");
    }
  };
  const name = t("common:copy");
  return (
    <button
      type="button"
      className={`vk-r-copy ${className ?? ""}`}
      title={name}
      aria-label={label ? undefined : name}
      onClick={() => void copy()}
      data-copied={done || undefined}
    >
      <Icon name={done ? "check" : "copy"} />
      {label && <span>{label}</span>}
    </button>
  );
}
