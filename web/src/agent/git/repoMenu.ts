// The repository menu's keyboard: open, it takes the keyboard on its first item; the arrows walk
// its items round; Escape closes it and gives the keyboard back to its button.
import { useEffect, useRef, useState, type KeyboardEvent } from "react";

// The item the arrow key moves to from the one at `at` (-1: none has the keyboard), going round.
export function nextMenuItem(at: number, key: "ArrowDown" | "ArrowUp", count: number): number {
  return (at + (key === "ArrowDown" ? 1 : count - 1)) % count;
}

export function useRepoMenu() {
  const [menuOpen, setMenuOpen] = useState(false);
  const menuButton = useRef<HTMLButtonElement>(null);
  const menuRef = useRef<HTMLDivElement>(null);
  useEffect(() => {
    if (menuOpen) menuRef.current?.querySelector<HTMLElement>("[role=menuitem]")?.focus();
  }, [menuOpen]);
  const closeMenu = () => {
    setMenuOpen(false);
    menuButton.current?.focus();
  };
  const onMenuKey = (e: KeyboardEvent<HTMLDivElement>) => {
    if (!menuOpen) return;
    if (e.key === "Escape") {
      e.preventDefault();
      closeMenu();
      return;
    }
    if (e.key !== "ArrowDown" && e.key !== "ArrowUp") return;
    e.preventDefault();
    const items = [...(menuRef.current?.querySelectorAll<HTMLElement>("[role=menuitem]") ?? [])];
    const at = items.indexOf(document.activeElement as HTMLElement);
    items[nextMenuItem(at, e.key, items.length)]?.focus();
  };
  return { menuOpen, setMenuOpen, menuButton, menuRef, closeMenu, onMenuKey };
}
