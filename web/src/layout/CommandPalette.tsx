import { useEffect, useMemo, useRef, useState } from "react";
import { useTranslation } from "react-i18next";
import { useReturnFocus } from "../ui/Modal";
import { filterEntries, type PaletteEntry } from "./paletteEntries";

export function CommandPalette({ entries, onClose }: { entries: PaletteEntry[]; onClose(): void }) {
  const { t } = useTranslation();
  const [query, setQuery] = useState("");
  const [selected, setSelected] = useState(0);
  const input = useRef<HTMLInputElement>(null);
  const dialog = useRef<HTMLDivElement>(null);
  useReturnFocus(true, dialog);
  useEffect(() => input.current?.focus(), []);

  const shown = useMemo(
    () =>
      filterEntries(
        entries.map((e) => ({ ...e, label: t(e.labelKey), category: t(e.categoryKey) })),
        query,
      ),
    [entries, query, t],
  );

  const run = (entry: PaletteEntry | undefined) => {
    if (!entry) return;
    onClose();
    entry.run();
  };

  const onKeyDown = (e: React.KeyboardEvent) => {
    if (e.key === "ArrowDown") {
      e.preventDefault();
      setSelected((i) => Math.max(0, Math.min(i + 1, shown.length - 1)));
    } else if (e.key === "ArrowUp") {
      e.preventDefault();
      setSelected((i) => Math.max(i - 1, 0));
    } else if (e.key === "Enter") {
      e.preventDefault();
      run(shown[selected]);
    } else if (e.key === "Escape") {
      e.preventDefault();
      onClose();
    }
  };

  return (
    <div className="vk-palette-overlay" onMouseDown={(e) => e.target === e.currentTarget && onClose()}>
      <div
        ref={dialog}
        className="vk-palette"
        role="dialog"
        aria-label={t("keybindings:searchShortcuts")}
        data-testid="command-palette"
      >
        <div className="vk-palette-input-row">
          <input
            ref={input}
            className="vk-palette-input"
            placeholder={t("keybindings:searchShortcuts")}
            value={query}
            onChange={(e) => {
              setQuery(e.target.value);
              setSelected(0);
            }}
            onKeyDown={onKeyDown}
          />
          <button type="button" className="vk-icon-button" aria-label={t("common:close")} onClick={onClose}>
            ×
          </button>
        </div>
        <ul className="vk-palette-list" role="listbox">
          {shown.map((e, i) => (
            <li
              key={e.id}
              role="option"
              aria-selected={i === selected}
              data-entry={e.id}
              className={i === selected ? "vk-palette-item selected" : "vk-palette-item"}
              onMouseEnter={() => setSelected(i)}
              onClick={() => run(e)}
            >
              <span className="vk-palette-label">{e.label}</span>
              <span className="vk-palette-category">{e.category}</span>
              {e.shortcut && <kbd className="vk-palette-shortcut">{e.shortcut}</kbd>}
            </li>
          ))}
        </ul>
      </div>
    </div>
  );
}
