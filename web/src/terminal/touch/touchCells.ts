// What a touch lands on in a terminal widget: the cell under a point, the lines' text by cell,
// where the content ends, and the selection of a span of cells.
import type { Terminal } from "@xterm/xterm";
import { lastContentRow } from "./contentRow";
import { type Cell, selectionSpan } from "./gestures";

export interface Point {
  x: number;
  y: number;
}

export function screenCells(term: Terminal, screen: HTMLElement) {
  const buffer = () => term.buffer.active;
  const alternate = () => buffer().type === "alternate";
  const mouseReporting = () => term.modes.mouseTrackingMode !== "none";
  const atBottom = () => buffer().baseY - buffer().viewportY <= 1;

  const cellAt = (p: Point): Cell => {
    const r = screen.getBoundingClientRect();
    const col = Math.max(0, Math.min(term.cols - 1, Math.floor(((p.x - r.left) / r.width) * term.cols)));
    const row = Math.max(0, Math.min(term.rows - 1, Math.floor(((p.y - r.top) / r.height) * term.rows)));
    return { col, row: row + buffer().viewportY };
  };

  const visibleRows = () => {
    const rows: string[] = [];
    for (let i = 0; i < term.rows; i++)
      rows.push(
        buffer()
          .getLine(buffer().viewportY + i)
          ?.translateToString(true) ?? "",
      );
    return rows;
  };
  const contentLimit = () =>
    lastContentRow({
      rows: visibleRows(),
      firstRow: buffer().viewportY,
      cursorRow: buffer().baseY + buffer().cursorY,
      alternate: alternate(),
    });

  // A line's text with each character's column, for wide characters take two cells.
  const lineCells = (row: number) => {
    const line = buffer().getLine(row);
    let text = "";
    const colOf: number[] = [];
    if (!line) return { text, colOf, indexOf: () => 0 };
    const cell = buffer().getNullCell();
    for (let x = 0; x < term.cols; x++) {
      line.getCell(x, cell);
      if (cell.getWidth() === 0) continue;
      const chars = cell.getChars() || " ";
      for (const ch of chars) {
        text += ch;
        colOf.push(x);
      }
    }
    const indexOf = (col: number) => {
      for (let i = colOf.length - 1; i >= 0; i--) if (colOf[i] <= col) return i;
      return 0;
    };
    return { text, colOf, indexOf };
  };

  const select = (a: Cell, b: Cell) => {
    const s = selectionSpan(a, b, term.cols);
    term.select(s.col, s.row, s.length);
  };

  const clampEnd = (c: Cell): Cell => {
    if (alternate() || !atBottom()) return c;
    const limit = contentLimit();
    if (c.row <= limit) return c;
    const text = lineCells(limit).text.replace(/\s+$/, "");
    return { row: limit, col: Math.max(0, text.length - 1) };
  };

  const lastTextCell = (): Cell => {
    for (let row = buffer().length - 1; row >= 0; row--) {
      const text = lineCells(row).text.replace(/\s+$/, "");
      if (text) return { row, col: text.length - 1 };
    }
    return { row: 0, col: 0 };
  };

  return {
    buffer,
    alternate,
    mouseReporting,
    atBottom,
    cellAt,
    contentLimit,
    lineCells,
    select,
    clampEnd,
    lastTextCell,
  };
}

export type ScreenCells = ReturnType<typeof screenCells>;
